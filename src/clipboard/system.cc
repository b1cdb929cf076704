// The contract over the platform clipboard; linked only by programs that link platform_clipboard.
#include "clipboard/clipboard.h"

namespace clipboard {

std::pair<std::string, bool> ReadText() {
  Backend* backend = SystemBackend();
  if (backend == nullptr) return {"", false};
  return ReadText(*backend);
}

bool WriteText(std::string_view text) {
  Backend* backend = SystemBackend();
  if (backend == nullptr) return false;
  return WriteText(*backend, text);
}

}  // namespace clipboard
