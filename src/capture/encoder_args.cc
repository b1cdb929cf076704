#include "capture/encoder_args.h"

#include <sstream>

namespace capture {

bool HasWord(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    if (w == word) return true;
  }
  return false;
}

namespace internal {

std::optional<std::vector<std::string>> HWEncoderOptions(const HWCaps& caps,
                                                         const std::vector<std::string>& order) {
  for (const std::string& name : order) {
    auto it = caps.encoders.find(name);
    if (it == caps.encoders.end() || !it->second) continue;
    if (name == "h264_nvenc") return {{"-c:v", name, "-preset", "p1", "-tune", "ll", "-rc", "cbr"}};
    if (name == "h264_qsv") return {{"-c:v", name, "-preset", "veryfast"}};
    if (name == "h264_amf") return {{"-c:v", name, "-usage", "lowlatency", "-quality", "speed"}};
    if (name == "h264_vaapi") return {{"-c:v", name}};
  }
  return std::nullopt;
}

std::vector<std::string> X264Options(const CaptureSettings& s) {
  return {"-hide_banner", "-loglevel", "warning", "-c:v", "libx264", "-preset", "ultrafast",
          "-tune", "zerolatency", "-x264-params", "sliced-threads=0:slices=1",
          // One encoding thread: libx264's frame threads (by default about 1.5 per core) each
          // hold a picture back, a frame interval apiece.
          "-threads", "1", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-bf", "0", "-g",
          std::to_string(s.framerate), "-keyint_min", std::to_string(s.framerate)};
}

}  // namespace internal
}  // namespace capture
