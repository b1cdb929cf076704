#include "capture/encoder_args.h"

#include <sstream>

namespace capture {

bool hasWord(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    if (w == word) return true;
  }
  return false;
}

namespace internal {

std::optional<std::vector<std::string>> hwEncoderOptions(const hwCaps& caps,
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

}  // namespace internal
}  // namespace capture
