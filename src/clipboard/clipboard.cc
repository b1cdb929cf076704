#include "clipboard/clipboard.h"

#include "base/utf8.h"

namespace clipboard {

std::string DecodeRawText(const RawText& raw) {
  if (const auto* units = std::get_if<std::u16string>(&raw)) {
    std::u16string_view u(*units);
    u = u.substr(0, kMaxTextUnits);
    u = u.substr(0, u.find(u'\0'));
    return base::Utf16ToUtf8(u);
  }
  std::string_view bytes(std::get<std::string>(raw));
  size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos && zero <= kMaxTextBytes)
    return base::SanitizeUtf8(bytes.substr(0, zero));
  return base::CutUtf8(bytes, kMaxTextBytes);
}

std::optional<std::string> PrepareText(std::string_view text) {
  if (text.substr(0, kMaxTextBytes).find('\0') != std::string_view::npos) return std::nullopt;
  return base::CutUtf8(text, kMaxTextBytes);
}

std::pair<std::string, bool> ReadText(Backend& backend) {
  std::optional<RawText> raw = backend.Read();
  if (!raw) return {"", false};
  return {DecodeRawText(*raw), true};
}

bool WriteText(Backend& backend, std::string_view text) {
  std::optional<std::string> prepared = PrepareText(text);
  if (!prepared) return false;
  return backend.Write(*prepared);
}

}  // namespace clipboard
