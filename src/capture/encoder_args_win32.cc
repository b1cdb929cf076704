// Windows: desktop duplication (ddagrab) for hardware runs, GDI capture (gdigrab) for libx264.
#include "capture/encoder_args.h"

namespace capture {

const char kSoftwareCapture[] = "gdigrab + libx264";

using internal::Kbps;

const std::vector<std::string>& ProbedEncoders() {
  static const std::vector<std::string> kNames = {"h264_nvenc", "h264_qsv", "h264_amf"};
  return kNames;
}

std::optional<std::vector<std::string>> HWArgs(const HWCaps& caps, const CaptureSettings& s) {
  if (!caps.ddagrab) return std::nullopt;
  std::optional<std::vector<std::string>> enc = internal::HWEncoderOptions(caps, ProbedEncoders());
  if (!enc) return std::nullopt;
  std::string filter = "ddagrab=output_idx=" + std::to_string(s.monitor_idx) +
                       ":framerate=" + std::to_string(s.framerate);
  if (internal::HasRegion(s))
    filter += ":offset_x=0:offset_y=0:video_size=" + internal::VideoSize(s);
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning", "-filter_complex", filter};
  a.insert(a.end(), enc->begin(), enc->end());
  const std::vector<std::string> tail = {"-bf",      "0",
                                         "-g",       std::to_string(s.framerate),
                                         "-b:v",     Kbps(s.bitrate_kbps),
                                         "-maxrate", Kbps(s.bitrate_kbps * 3 / 2),
                                         "-bufsize", Kbps(s.bitrate_kbps)};
  a.insert(a.end(), tail.begin(), tail.end());
  const std::vector<std::string> out = internal::OutputOptions();
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

std::vector<std::string> SWArgs(const CaptureSettings& s) {
  std::vector<std::string> a = internal::InputOptions();
  const std::vector<std::string> grab = {"-f",   "gdigrab",    "-rtbufsize",
                                         "100M", "-framerate", std::to_string(s.framerate)};
  a.insert(a.end(), grab.begin(), grab.end());
  if (internal::HasRegion(s)) {
    const std::vector<std::string> region = {"-offset_x",   std::to_string(s.offset_x),
                                             "-offset_y",   std::to_string(s.offset_y),
                                             "-video_size", internal::VideoSize(s)};
    a.insert(a.end(), region.begin(), region.end());
  }
  a.push_back("-i");
  a.push_back("desktop");
  const std::vector<std::string> x264 = internal::X264Options(s);
  a.insert(a.end(), x264.begin(), x264.end());
  const std::vector<std::string> tail = {"-b:v",     Kbps(s.bitrate_kbps),
                                         "-maxrate", Kbps(s.bitrate_kbps * 3 / 2),
                                         "-bufsize", Kbps(s.bitrate_kbps)};
  a.insert(a.end(), tail.begin(), tail.end());
  const std::vector<std::string> out = internal::OutputOptions();
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

// The embedded FFmpeg lists every hardware encoder it was built with, whether or not this PC has
// the device and driver, so each one is tried on one synthetic picture first: otherwise every
// new viewer would wait for a failing hardware run (and those listed after it would never be
// reached). The output goes to the null device, as that FFmpeg has no null muxer.
std::optional<std::vector<std::string>> HWCheckArgs(const std::string& encoder) {
  return std::vector<std::string>{"-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=black:s=256x256:r=30",
                                  "-frames:v",
                                  "1",
                                  "-pix_fmt",
                                  "nv12",
                                  "-c:v",
                                  encoder,
                                  "-f",
                                  "h264",
                                  "-y",
                                  "NUL"};
}

bool IsHWArgs(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "-filter_complex") return true;
  }
  return false;
}

}  // namespace capture
