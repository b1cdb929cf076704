/*
 * Builds a shell script that poses as ffmpeg, plus the helpers tests use to watch it and the code
 * that runs it. The script appends a line to a file named calls at each start, and the query
 * methods read that file afresh every time, so the file is the only state shared between script
 * and test. Canned streams carry a number in each slice that can be read back from a popped unit,
 * and log lines are captured through a replaced sink.
 */
#include "capture/test/fake_ffmpeg.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "base/io.h"
#include "base/log.h"
#include "capture/au_parser.h"
#include "platform/process.h"

namespace capture::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FakeFFmpeg::FakeFFmpeg(const std::string& body) {
  path_ = (tmp_.path() / "ffmpeg").string();
  // The start is logged before the body runs, so a body that exits or execs at once is still
  // counted.
  const std::string script = "#!/bin/sh\nFAKE='" + tmp_.str() +
                             "'\necho \"$(date +%s.%N) $*\" >> \"$FAKE/calls\"\n" + body + "\n";
  WriteFile(path_, script);
  fs::permissions(path_, fs::perms(0755));
}

std::vector<FakeFFmpeg::Call> FakeFFmpeg::Calls() const {
  std::vector<Call> calls;
  std::ifstream in(tmp_.path() / "calls");
  std::string line;
  while (std::getline(in, line)) {
    // A line "1700000000.5 -i x" gives at = 1700000000.5 and args "-i x". Without a calls file the
    // loop never runs and the result is empty.
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    calls.push_back(Call{std::stod(line.substr(0, sp)), line.substr(sp + 1)});
  }
  return calls;
}

std::vector<FakeFFmpeg::Call> FakeFFmpeg::CallsWith(const std::string& needle) const {
  std::vector<Call> out;
  for (Call& c : Calls()) {
    if (c.args.find(needle) != std::string::npos) out.push_back(std::move(c));
  }
  return out;
}

bool FakeFFmpeg::WaitForCalls(const std::string& needle, size_t n,
                              std::chrono::milliseconds timeout) const {
  return Eventually([&] { return CallsWith(needle).size() >= n; }, timeout);
}

std::string CannedAnnexB(int n, int first) {
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  std::string s("\x00\x00\x00\x01\x67\x42\x00\x1f\x00\x00\x00\x01\x68\xce\x3c\x80", 16);
  for (int i = first; i < first + n; ++i) {
    s.append("\x00\x00\x00\x01\x65", 5);
    // The number byte runs from 0x10 to 0xd7, so it is never zero and can't look like part of a
    // start code. Numbers wrap at 200: slice 200 reads back as 0.
    s.push_back(static_cast<char>(0x10 + i % 200));
    s.append(100, '\x5a');
  }
  // A closing delimiter, so the last slice is complete while the program still runs.
  s.append("\x00\x00\x00\x01\x09\xf0", 6);
  return s;
}

int UnitNumber(const std::string& unit) {
  const size_t at = unit.rfind(std::string("\x00\x00\x00\x01\x65", 5));
  // Gives -1 when the unit has no IDR slice or ends before the number byte.
  if (at == std::string::npos || at + 5 >= unit.size()) return -1;
  return static_cast<unsigned char>(unit[at + 5]) - 0x10;
}

std::optional<std::string> PopWithin(ByteQueue& q, std::chrono::milliseconds timeout) {
  if (!Eventually([&] { return q.Size() > 0 || q.Closed(); }, timeout)) return std::nullopt;
  // The waiting is done above; Pop gets a token that is already stopped.
  std::stop_source stopped;
  stopped.request_stop();
  return q.Pop(stopped.get_token());
}

struct LogLines::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink old;
};

LogLines::LogLines() : s_(std::make_shared<State>()) {
  // The sink holds only a weak reference, so a call arriving after this object is gone finds no
  // state and drops the line.
  std::weak_ptr<State> weak = s_;
  s_->old = base::SetLogSink([weak](const std::string& line) {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mu);
      s->lines.push_back(line);
    }
  });
}

LogLines::~LogLines() { base::SetLogSink(s_->old); }

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->lines;
}

int LogLines::Count(const std::string& needle) const {
  int n = 0;
  for (const std::string& l : Lines()) n += l.find(needle) != std::string::npos;
  return n;
}

std::string RunForOutput(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, bool* ok) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = args;
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) {
    if (ok) *ok = false;
    return "";
  }
  // Input is written on its own thread while this one reads: with large data both pipes could
  // fill, leaving parent and child each waiting for the other.
  std::thread feeder([&] {
    // The child may stop reading early; what it read is what the test looks at.
    (void)(*p)->Stdin()->Write(input);
    (*p)->CloseStdin();
  });
  base::Result<std::string> out = base::ReadAll(*(*p)->Stdout());
  feeder.join();
  const bool success = (*p)->Wait().success();
  // A failing exit status clears ok, yet the output read so far is still returned.
  if (ok) *ok = success && out.ok();
  return out.ok() ? *out : "";
}

std::string RealFFmpeg() {
  base::Result<std::string> p = platform::LookPath("ffmpeg");
  return p.ok() ? *p : "";
}

}  // namespace capture::testing
