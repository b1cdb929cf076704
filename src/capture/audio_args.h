// The FFmpeg command line of the audio capturer: the platform's sound source, Opus at 64 kbit/s,
// 48 kHz stereo, 20 ms frames, one Ogg page per frame on standard output. Chosen at build time.
#pragma once

#include <string>
#include <vector>

namespace capture {

std::vector<std::string> AudioArgs();

namespace internal {
// Everything after the input options.
inline std::vector<std::string> OpusOutputArgs() {
  return {"-c:a", "libopus", "-b:a", "64k", "-ar", "48000", "-ac", "2", "-application", "lowdelay",
          "-frame_duration", "20",
          // A page per frame: the muxer would otherwise hold a second of audio per page.
          "-page_duration", "20000", "-f", "ogg", "pipe:1"};
}
}  // namespace internal

}  // namespace capture
