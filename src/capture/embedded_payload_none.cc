// A build that carries no FFmpeg copy.
#include "capture/embedded_ffmpeg.h"

namespace capture {

std::string_view embeddedPayload() { return {}; }

}  // namespace capture
