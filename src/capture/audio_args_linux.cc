// Linux: what the default PulseAudio sink plays, through its monitor source.
#include "capture/audio_args.h"

namespace capture {

std::vector<std::string> AudioArgs() {
  // The server resolves the name to the monitor of whatever sink is the default at start.
  std::vector<std::string> a = {"-hide_banner", "-loglevel",        "error", "-f", "pulse",
                                "-i",           "@DEFAULT_MONITOR@"};
  const std::vector<std::string> out = internal::OpusOutputArgs();
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

}  // namespace capture
