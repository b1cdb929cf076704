#!/usr/bin/env python3
"""Checks the package layers of layers.txt against the code.

Every `#include "pkg/..."` of the C++ code and every target a CMake file links must be allowed by
layers.txt (see its header for the rules). Prints one line per break, "file:line: what: rule",
and exits 1 when there is any; exits 2 when layers.txt itself is wrong.

Usage: check_layers.py [TOP]   (TOP: the source tree, by default the one holding this script)
"""

import os
import re
import sys
from dataclasses import dataclass, field

CODE_SUFFIXES = (".h", ".cc", ".cpp", ".mm", ".cc.in", ".h.in")
# Folders of code outside src/ that layers.txt may name; anything else is not C++ of ours.
SCANNED_TOPS = ("src", "server", "tests", "bench", "fuzz")
SKIPPED_DIRS = {"node_modules", ".git"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The commands that define a target, and those that link one.
DEFINE_CMDS = {"corvane_library", "corvane_tests", "corvane_win32_tests", "add_library",
               "add_executable"}
TEST_CMDS = {"corvane_tests", "corvane_win32_tests"}
ARG_KEYWORDS = {"SOURCES", "DEPS", "LABELS", "TIMEOUT", "ENV", "LOCK", "DESKTOP"}
LINK_SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
CMAKE_CALL_RE = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")


class TableError(Exception):
    pass


@dataclass
class Package:
    name: str
    layer: int
    uses: list
    line: int


@dataclass
class Folder:
    path: str
    uses: list
    line: int


@dataclass
class Table:
    packages: dict = field(default_factory=dict)
    parts: dict = field(default_factory=dict)  # part -> (package, [headers])
    private: list = field(default_factory=list)
    folders: list = field(default_factory=list)
    allowed: dict = field(default_factory=dict)  # package -> packages it may use

    def folder_of(self, rel):
        best = None
        for f in self.folders:
            if rel == f.path or rel.startswith(f.path + "/"):
                if best is None or len(f.path) > len(best.path):
                    best = f
        return best


def parse_table(path):
    table = Table()
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for n, raw in enumerate(lines, 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        kind, args = words[0], words[1:]
        where = f"{path}:{n}"
        if kind == "package":
            if len(args) < 2 or not args[1].isdigit():
                raise TableError(f"{where}: package NAME LAYER USES...")
            if args[0] in table.packages:
                raise TableError(f"{where}: package {args[0]} listed twice")
            table.packages[args[0]] = Package(args[0], int(args[1]), args[2:], n)
        elif kind == "part":
            if len(args) < 3:
                raise TableError(f"{where}: part NAME PACKAGE HEADERS...")
            table.parts[args[0]] = (args[1], args[2:])
        elif kind == "private":
            if len(args) != 1:
                raise TableError(f"{where}: private PREFIX")
            table.private.append(args[0])
        elif kind == "folder":
            if len(args) < 1:
                raise TableError(f"{where}: folder PATH USES...")
            table.folders.append(Folder(args[0].rstrip("/"), args[1:], n))
        else:
            raise TableError(f"{where}: unknown entry {kind!r}")
    for p in table.packages.values():
        for u in p.uses:
            q = table.packages.get(u)
            if q is None:
                raise TableError(f"{path}:{p.line}: {p.name} uses unknown package {u}")
            if q.layer >= p.layer:
                raise TableError(f"{path}:{p.line}: {p.name} (layer {p.layer}) uses {u}, which is "
                                 f"not on a lower layer ({q.layer})")
    for name, (pkg, _) in table.parts.items():
        if pkg not in table.packages:
            raise TableError(f"{path}: part {name} of unknown package {pkg}")
    for fo in table.folders:
        for u in fo.uses:
            if u not in table.packages and u not in table.parts and u != "*" and \
                    u != "tests/support" and not any(u == g.path for g in table.folders):
                raise TableError(f"{path}:{fo.line}: folder {fo.path} uses unknown {u}")
    # Layers only go down, so following the uses ends.
    for name in sorted(table.packages, key=lambda k: table.packages[k].layer):
        closure = set()
        for u in table.packages[name].uses:
            closure.add(u)
            closure |= table.allowed[u]
        table.allowed[name] = closure
    return table


@dataclass
class Owner:
    """The code a file belongs to: a package (with whether it is test code) or a folder."""
    package: str = None
    test: bool = False
    folder: Folder = None

    def describe(self, table):
        if self.package:
            kind = " tests" if self.test else ""
            return f"{self.package}{kind} (layer {table.packages[self.package].layer})"
        return f"{self.folder.path}/"


def owner_of(table, rel):
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        if parts[1] not in table.packages:
            return None
        return Owner(package=parts[1], test="test" in parts[2:-1])
    folder = table.folder_of(rel)
    return Owner(folder=folder) if folder else None


def folder_uses(table, folder):
    """What a folder may use: (packages, part names, folders, everything)."""
    pkgs, parts, folders = set(), set(), {folder.path}
    everything = "*" in folder.uses
    for u in folder.uses:
        if u in table.packages:
            pkgs.add(u)
            pkgs |= table.allowed[u]
        elif u in table.parts:
            parts.add(u)
        elif u != "*":
            folders.add(u)
    return pkgs, parts, folders, everything


def test_uses(table):
    """The packages every package's tests may use: those of tests/support."""
    folder = next((f for f in table.folders if f.path == "tests/support"), None)
    return folder_uses(table, folder)[0] if folder else set()


def check_include(table, owner, inc):
    """The rule an include breaks, or None."""
    first = inc.split("/", 1)[0]
    if inc.startswith("tests/"):
        if owner.package:
            if owner.test and inc.startswith("tests/support/"):
                return None
            return "only tests include tests/support/"
        _, _, folders, everything = folder_uses(table, owner.folder)
        if everything or any(inc.startswith(f + "/") for f in folders):
            return None
        return f"{owner.folder.path}/ does not use {os.path.dirname(inc)}/"
    if first not in table.packages:
        return None  # a header of the including folder, or of a library
    is_test_header = "/test/" in inc
    private = next((p for p in table.private if inc.startswith(p)), None)
    if owner.package:
        p = owner.package
        if first != p and first not in table.allowed[p] and not (
                owner.test and first in test_uses(table)):
            q = table.packages[first]
            return (f"{owner.describe(table)} may not use {first} (layer {q.layer}); it uses "
                    f"{', '.join(table.packages[p].uses) or 'nothing'}")
        if is_test_header and not owner.test:
            return "product code includes a test header"
        if private and first != p and not owner.test:
            return f"{private} is private to {first}"
        return None
    pkgs, parts, _, everything = folder_uses(table, owner.folder)
    if everything:
        return None
    for part in parts:
        if inc in table.parts[part][1]:
            return None
    if first not in pkgs:
        allowed = " ".join(owner.folder.uses)
        return f"{owner.folder.path}/ may not use {first}; it uses {allowed}"
    if is_test_header:
        return f"{owner.folder.path}/ includes a test header"
    if private:
        return f"{private} is private to {first}"
    return None


def code_files(top):
    for base in SCANNED_TOPS:
        for root, dirs, files in os.walk(os.path.join(top, base)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
            for name in sorted(files):
                if name.endswith(CODE_SUFFIXES):
                    yield os.path.join(root, name)


def cmake_files(top):
    for base in SCANNED_TOPS:
        for root, dirs, files in os.walk(os.path.join(top, base)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
            for name in sorted(files):
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    yield os.path.join(root, name)


def cmake_calls(text):
    """(command, [arguments], line) of every call, comments left out."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in CMAKE_CALL_RE.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = text[m.end():i - 1].split()
        yield m.group(1), args, text.count("\n", 0, m.start()) + 1


def linked(cmd, args):
    """The target a call links, whether it is a test, and what it links."""
    if not args:
        return None, False, []
    if cmd == "target_link_libraries":
        return args[0], False, [a for a in args[1:] if a not in LINK_SCOPES]
    if cmd in ("corvane_library", "corvane_tests", "corvane_win32_tests"):
        deps, on = [], False
        for a in args[1:]:
            if a in ARG_KEYWORDS:
                on = a == "DEPS"
            elif on:
                deps.append(a)
        return args[0], cmd in TEST_CMDS, deps
    return None, False, []


def check_links(table, top, rel_of, report):
    defined = {}  # target -> (owner, is test)
    calls = []
    for path in cmake_files(top):
        rel = rel_of(path)
        owner = owner_of(table, rel)
        if owner is None:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for cmd, args, line in cmake_calls(text):
            if cmd in DEFINE_CMDS and args and "$" not in args[0]:
                defined[args[0]] = (owner, cmd in TEST_CMDS or owner.test)
            calls.append((rel, line, owner, cmd, args))
    for rel, line, owner, cmd, args in calls:
        target, is_test, deps = linked(cmd, args)
        if target is None or "$" in target:
            continue
        if target in defined:
            owner, is_test = defined[target][0], defined[target][1] or is_test
        for dep in deps:
            if dep not in defined or "$" in dep:
                continue  # a system library or an imported target
            dep_owner, dep_is_test = defined[dep]
            rule = check_link(table, owner, is_test, dep, dep_owner)
            if not rule and dep_is_test and not is_test:
                rule = "product code links a test target"
            if rule:
                report(rel, line, f"{target} links {dep}", rule)


def check_link(table, owner, is_test, dep, dep_owner):
    if dep_owner.package:
        q = dep_owner.package
        if owner.package:
            p = owner.package
            if q == p or q in table.allowed[p] or (is_test and q in test_uses(table)):
                return None
            return (f"{owner.describe(table)} may not use {q} "
                    f"(layer {table.packages[q].layer}); it uses "
                    f"{', '.join(table.packages[p].uses) or 'nothing'}")
        pkgs, parts, _, everything = folder_uses(table, owner.folder)
        if everything or q in pkgs or dep in parts:
            return None
        return f"{owner.folder.path}/ may not use {q}; it uses {' '.join(owner.folder.uses)}"
    # A target of a folder outside src/.
    path = dep_owner.folder.path
    if owner.package:
        if is_test and path == "tests/support":
            return None
        return f"{owner.describe(table)} may not use {path}/"
    _, _, folders, _ = folder_uses(table, owner.folder)
    if path in folders or (path == "tests/support" and "*" in owner.folder.uses):
        return None
    return f"{owner.folder.path}/ may not use {path}/"


def check(top, out=None):
    """Prints every break (to stdout by default); returns how many there are."""
    out = out or sys.stdout
    table = parse_table(os.path.join(top, "layers.txt"))
    breaks = []

    def rel_of(path):
        return os.path.relpath(path, top).replace(os.sep, "/")

    def report(rel, line, what, rule):
        breaks.append(f"{rel}:{line}: {what}: {rule}")

    src = os.path.join(top, "src")
    for name in sorted(os.listdir(src)) if os.path.isdir(src) else []:
        if os.path.isdir(os.path.join(src, name)) and name not in table.packages:
            breaks.append(f"src/{name}: a package folder without its line in layers.txt")
    for path in code_files(top):
        rel = rel_of(path)
        owner = owner_of(table, rel)
        if owner is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, text in enumerate(f, 1):
                m = INCLUDE_RE.match(text)
                if not m:
                    continue
                rule = check_include(table, owner, m.group(1))
                if rule:
                    report(rel, n, f'#include "{m.group(1)}"', rule)
    check_links(table, top, rel_of, report)
    for b in breaks:
        print(b, file=out)
    return len(breaks)


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        n = check(top)
    except TableError as e:
        print(f"layers.txt: {e}", file=sys.stderr)
        return 2
    if n:
        print(f"{n} break(s) of the layers in layers.txt", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
