#!/usr/bin/env python3
"""The critical path of a build: reads a Ninja build folder's .ninja_log (the last build in it)
and the build graph, and prints the build's wall time, its longest chain of steps and its
slowest steps. For the cold build's figures, build a fresh folder without the compiler cache:

  CCACHE_DISABLE=1 cmake -S . -B /tmp/cold -G Ninja -DCORVANE_WERROR=ON
  CCACHE_DISABLE=1 taskset -c 0,1 cmake --build /tmp/cold -j2
  scripts/critical_path.py /tmp/cold [slowest=10]
"""
import re, subprocess, sys
from collections import defaultdict

build = sys.argv[1]
top = int(sys.argv[2]) if len(sys.argv) > 2 else 10
# The last build's steps; the log appends each build's, timed from that build's start.
steps = {}
runs = []
for line in open(f"{build}/.ninja_log"):
    if line.startswith("#"):
        continue
    start, end, _, out, _ = line.rstrip("\n").split("\t")
    runs.append((int(start), int(end), out))
last = []
for r in runs:
    # Steps are logged as they end: an earlier end starts the next build.
    if last and r[1] < last[-1][1]:
        last = []
    last.append(r)
for s, e, out in last:
    steps[out] = (s, e)
wall = max(e for s, e in steps.values()) - min(s for s, e in steps.values())

dot = subprocess.run(["ninja", "-C", build, "-t", "graph", "all"], capture_output=True,
                     text=True, check=True).stdout
label = {}
ellipse = set()
edges = []  # (src, dst)
for line in dot.splitlines():
    m = re.match(r'"(0x[0-9a-f]+)" \[label="([^"]*)"(.*)\]', line)
    if m:
        label[m.group(1)] = m.group(2)
        if "ellipse" in m.group(3):
            ellipse.add(m.group(1))
        continue
    m = re.match(r'"(0x[0-9a-f]+)" -> "(0x[0-9a-f]+)"', line)
    if m:
        edges.append((m.group(1), m.group(2)))
inputs = defaultdict(set)  # file node -> file nodes it is made from
rule_inputs = defaultdict(set)
rule_outputs = defaultdict(set)
for a, b in edges:
    if b in ellipse:
        rule_inputs[b].add(a)
    elif a in ellipse:
        rule_outputs[a].add(b)
    else:
        inputs[b].add(a)
for r, outs in rule_outputs.items():
    for o in outs:
        inputs[o] |= rule_inputs[r]

def dur(node):
    name = label.get(node, "")
    if name.startswith(build + "/"):
        name = name[len(build) + 1:]
    s = steps.get(name)
    return (s[1] - s[0]) if s else 0

memo = {}
sys.setrecursionlimit(100000)
def cp(node):
    if node in memo:
        return memo[node]
    best, via = 0, None
    for i in inputs.get(node, ()):
        c = cp(i)[0]
        if c > best:
            best, via = c, i
    memo[node] = (best + dur(node), via)
    return memo[node]

end = max(label, key=lambda n: cp(n)[0])
chain = []
n = end
while n is not None:
    if dur(n) > 0:
        chain.append((dur(n), label[n]))
    n = cp(n)[1]
print(f"wall {wall / 1000:.1f} s, {len(steps)} steps, sum of steps "
      f"{sum(e - s for s, e in steps.values()) / 1000:.1f} s")
print(f"critical path {cp(end)[0] / 1000:.1f} s:")
for d, name in reversed(chain):
    print(f"  {d / 1000:7.1f} s  {name}")
print(f"slowest {top} steps:")
for out, (s, e) in sorted(steps.items(), key=lambda kv: kv[1][0] - kv[1][1])[:top]:
    print(f"  {(e - s) / 1000:7.1f} s  {out}")
