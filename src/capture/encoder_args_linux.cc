// Linux: the X display captured with x11grab, for hardware and software runs alike; the encoder
// options are those of the Windows lists.
#include <cstdlib>

#include "capture/encoder_args.h"
#include "platform/program.h"

namespace capture {

const char kSoftwareCapture[] = "x11grab + libx264";
namespace {

using internal::Kbps;

// The display the host runs on, as the X libraries would pick it.
std::string Display() {
  const std::string d = platform::Getenv("DISPLAY");
  return d.empty() ? ":0" : d;
}

std::vector<std::string> Input(const CaptureSettings& s) {
  std::vector<std::string> a = internal::InputOptions();
  for (std::string w : {std::string("-f"), std::string("x11grab"), std::string("-framerate"),
                        std::to_string(s.framerate)}) {
    a.push_back(std::move(w));
  }
  std::string source = Display();
  if (internal::HasRegion(s)) {
    a.push_back("-video_size");
    a.push_back(internal::VideoSize(s));
    source += "+" + std::to_string(s.offset_x) + "," + std::to_string(s.offset_y);
  }
  a.push_back("-i");
  a.push_back(source);
  return a;
}

std::vector<std::string> RateControl(const CaptureSettings& s) {
  std::vector<std::string> a = {"-b:v",     Kbps(s.bitrate_kbps),
                                "-maxrate", Kbps(s.bitrate_kbps * 3 / 2),
                                "-bufsize", Kbps(s.bitrate_kbps)};
  for (std::string& w : internal::OutputOptions()) a.push_back(std::move(w));
  return a;
}

void Append(std::vector<std::string>& a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
}

}  // namespace

const std::vector<std::string>& ProbedEncoders() {
  static const std::vector<std::string> kNames = {"h264_nvenc", "h264_qsv", "h264_amf",
                                                  "h264_vaapi"};
  return kNames;
}

std::optional<std::vector<std::string>> HWArgs(const HWCaps& caps, const CaptureSettings& s) {
  std::optional<std::vector<std::string>> enc = internal::HWEncoderOptions(caps, ProbedEncoders());
  if (!enc) return std::nullopt;
  const bool vaapi = (*enc)[1] == "h264_vaapi";
  std::vector<std::string> a;
  // VA-API encodes from frames uploaded to the GPU; the others take system-memory frames.
  if (vaapi) Append(a, {"-vaapi_device", "/dev/dri/renderD128"});
  Append(a, Input(s));
  Append(a, {"-hide_banner", "-loglevel", "warning"});
  if (vaapi) {
    Append(a, {"-vf", "format=nv12,hwupload"});
  } else {
    Append(a, {"-pix_fmt", (*enc)[1] == "h264_qsv" ? "nv12" : "yuv420p"});
  }
  Append(a, *enc);
  Append(a, {"-bf", "0", "-g", std::to_string(s.framerate)});
  Append(a, RateControl(s));
  return a;
}

std::vector<std::string> SWArgs(const CaptureSettings& s) {
  std::vector<std::string> a = Input(s);
  Append(a, internal::X264Options(s));
  Append(a, RateControl(s));
  return a;
}

std::optional<std::vector<std::string>> HWCheckArgs(const std::string& encoder) {
  const bool vaapi = encoder == "h264_vaapi";
  std::vector<std::string> a;
  if (vaapi) Append(a, {"-vaapi_device", "/dev/dri/renderD128"});
  Append(a, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "color=c=black:s=256x256:r=30", "-frames:v", "1"});
  if (vaapi) {
    Append(a, {"-vf", "format=nv12,hwupload"});
  } else {
    Append(a, {"-pix_fmt", encoder == "h264_qsv" ? "nv12" : "yuv420p"});
  }
  Append(a, {"-c:v", encoder, "-f", "null", "-"});
  return a;
}

bool IsHWArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-c:v") return args[i + 1] != "libx264";
  }
  return false;
}

}  // namespace capture
