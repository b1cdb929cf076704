// Windows: the DirectShow capture device "virtual-audio-capturer".
#include "capture/audio_args.h"

namespace capture {

std::vector<std::string> AudioArgs() {
  std::vector<std::string> a = {
      "-hide_banner", "-loglevel", "error", "-f", "dshow", "-i", "audio=virtual-audio-capturer"};
  const std::vector<std::string> out = internal::OpusOutputArgs();
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

}  // namespace capture
