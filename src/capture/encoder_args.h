// The FFmpeg command lines of the screen encoder. Each platform has its own capture input; the
// encoder options are shared. The implementation is chosen at build time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace capture {

// What the hardware probe found: encoder names present, and whether the desktop-duplication
// filter exists.
struct HWCaps {
  std::map<std::string, bool> encoders;
  bool ddagrab = false;
};

// The capture settings one run is started with.
struct CaptureSettings {
  int framerate = 30;
  int bitrate_kbps = 4000;
  int monitor_idx = 0;
  int offset_x = 0;
  int offset_y = 0;
  int screen_w = 0;  // 0 (either size): the whole desktop
  int screen_h = 0;
};

// The hardware encoders the probe looks for on this platform, in order of preference.
const std::vector<std::string>& ProbedEncoders();

// The hardware run's arguments, or nothing when the probe found no usable hardware path.
std::optional<std::vector<std::string>> HWArgs(const HWCaps& caps, const CaptureSettings& s);
// The software run's arguments (libx264).
std::vector<std::string> SWArgs(const CaptureSettings& s);
// What the software run captures with, as the fallback warning names it.
extern const char kSoftwareCapture[];
// True for a list built by HWArgs.
bool IsHWArgs(const std::vector<std::string>& args);
// A one-frame test encode telling whether the hardware encoder named really opens here: FFmpeg
// lists the encoders it was built with, whose devices and drivers may be missing.
std::optional<std::vector<std::string>> HWCheckArgs(const std::string& encoder);

// True when some blank-separated word of text equals word exactly.
bool HasWord(const std::string& text, const std::string& word);

// Shared pieces of both platforms' lists.
namespace internal {
inline int EvenDown(int v) { return v - v % 2; }
inline std::string Kbps(int v) { return std::to_string(v) + "k"; }
inline bool HasRegion(const CaptureSettings& s) { return s.screen_w > 0 && s.screen_h > 0; }
inline std::string VideoSize(const CaptureSettings& s) {
  return std::to_string(EvenDown(s.screen_w)) + "x" + std::to_string(EvenDown(s.screen_h));
}
// The software encoder's options, the same on every platform: libx264, one slice per picture on
// one thread, baseline, a key picture every second.
std::vector<std::string> X264Options(const CaptureSettings& s);
// The end of every list: the stream written to standard output in AVI, whose chunks let the
// access-unit parser hand each picture on as soon as it is whole, flushed after every picture.
inline std::vector<std::string> OutputOptions() {
  return {"-flush_packets", "1", "-f", "avi", "pipe:1"};
}
// Before the capture input: no frame-rate probing, which only delays the start (the rate is given).
inline std::vector<std::string> InputOptions() { return {"-fpsprobesize", "0"}; }
// The options of the first hardware encoder present, in the order of `order`, or nothing.
std::optional<std::vector<std::string>> HWEncoderOptions(const HWCaps& caps,
                                                         const std::vector<std::string>& order);
}  // namespace internal

}  // namespace capture
