// The host's clipboard text. The control channel's poller reads it about every 750 ms and writes
// what a viewer sends. Only plain Unicode text crosses; texts are UTF-8 at this interface.
// Every failure is a false flag (callers try again on their next occasion), and neither call
// waits or retries inside. The system's clipboard is platform::SystemClipboard
// (platform/clipboard.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace clipboard {

// The limit in both directions: on reading, of the text as the clipboard stores it (UTF-8
// bytes, or 65,536 UTF-16 units); on writing, of the UTF-8 text before any conversion.
inline constexpr size_t kMaxTextBytes = 131072;
inline constexpr size_t kMaxTextUnits = kMaxTextBytes / 2;

// Clipboard text as a platform stores it: UTF-8 bytes (X11) or UTF-16 units (Windows), possibly
// longer than the limit and possibly holding a terminating zero.
using RawText = std::variant<std::string, std::u16string>;

// One platform clipboard. Implementations never block for long.
class Backend {
 public:
  virtual ~Backend() = default;
  // The clipboard's text, or nothing when it holds none or cannot be read right now.
  virtual std::optional<RawText> Read() = 0;
  // Replaces the clipboard's content with text (valid UTF-8, no zero character, within the
  // limit); true when the clipboard now holds it.
  virtual bool Write(std::string_view text) = 0;
};

// The text held in raw: at most the limit of its encoding, up to the first zero, invalid parts
// (a character cut by the limit included) as U+FFFD.
std::string DecodeRawText(const RawText& raw);
// The text WriteText hands to a backend: cut to kMaxTextBytes (a character cut in two becomes
// U+FFFD) and made valid UTF-8; nothing when it holds a zero character.
std::optional<std::string> PrepareText(std::string_view text);

// The contract over a given backend.
std::pair<std::string, bool> ReadText(Backend& backend);
bool WriteText(Backend& backend, std::string_view text);

}  // namespace clipboard
