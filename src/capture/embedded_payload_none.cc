// A build that carries no FFmpeg copy.
#include "capture/embedded_ffmpeg.h"

namespace capture {

std::string_view EmbeddedPayload() { return {}; }

}  // namespace capture
