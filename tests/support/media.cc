/*
 * Runs ffmpeg as a child process with its input and output held in memory, and builds on that an
 * H.264 sample maker and a frame counter. A run that fails to start or to be read gives an empty
 * string, which becomes no access units or zero frames.
 */
#include "tests/support/media.h"

#include <thread>

#include "base/io.h"
#include "platform/process.h"

namespace test_support {

std::string RunFFmpeg(const std::vector<std::string>& args, const std::string& input) {
  base::Result<std::string> exe = platform::LookPath("ffmpeg");
  if (!exe.ok()) return "";
  platform::ProcessOptions o;
  o.program = *exe;
  o.args = args;
  o.stdin_mode = input.empty() ? platform::Stdio::kDiscard : platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  auto proc = platform::Process::Start(o);
  if (!proc.ok()) return "";
  std::thread writer;
  if (!input.empty()) {
    // Input is written from its own thread while this one reads the output. Done in turn, both
    // processes could block on full pipes, each waiting for the other to read.
    writer = std::thread([&] {
      // ffmpeg may stop reading early; what it wrote is what the test looks at.
      (void)(*proc)->Stdin()->Write(input);
      (*proc)->CloseStdin();
    });
  }
  // Reads until ffmpeg closes its output, so this must come before Wait: a child stuck on a full
  // pipe would not exit. The exit status is not looked at, and output written before an error is
  // still returned.
  base::Result<std::string> out = base::ReadAll(*(*proc)->Stdout());
  // The writer uses input and proc by reference, so it must end before they go.
  if (writer.joinable()) writer.join();
  (*proc)->Wait();
  return out.ok() ? *out : "";
}

std::vector<std::string> MakeAccessUnits(int frames, int gop) {
  const std::string stream = RunFFmpeg({"-hide_banner",
                                        "-v",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=320x240:rate=30",
                                        "-frames:v",
                                        std::to_string(frames),
                                        "-c:v",
                                        "libx264",
                                        "-profile:v",
                                        "baseline",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-g",
                                        std::to_string(gop),
                                        "-bf",
                                        "0",
                                        "-x264-params",
                                        "aud=1",
                                        "-f",
                                        "h264",
                                        "-"},
                                       "");
  // Each access unit starts at its delimiter (NAL type 9).
  std::vector<std::string> units;
  // Start of the unit being gathered; npos until the first delimiter, so bytes ahead of it are
  // dropped.
  size_t start = std::string::npos;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    // The explicit length keeps the zero bytes, which would otherwise end the literal at once. The
    // low five bits of the byte after the start code are the NAL type: 0x09 gives 9.
    if (stream.compare(i, 4, std::string("\0\0\0\1", 4)) == 0 && (stream[i + 4] & 0x1f) == 9) {
      if (start != std::string::npos) units.push_back(stream.substr(start, i - start));
      start = i;
    }
  }
  // The last unit has no delimiter after it and runs to the end of the stream.
  if (start != std::string::npos) units.push_back(stream.substr(start));
  return units;
}

int DecodeFrames(const std::string& annexb) {
  const std::string raw = RunFFmpeg({"-hide_banner", "-v", "error", "-f", "h264", "-i", "-", "-f",
                                     "rawvideo", "-pix_fmt", "gray", "-"},
                                    annexb);
  // Grey output has one byte per pixel, 76800 per picture, so 230400 bytes count as 3. Other
  // picture sizes would miscount.
  return static_cast<int>(raw.size() / (320 * 240));
}

}  // namespace test_support
