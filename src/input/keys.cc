#include "input/keys.h"

#include <array>
#include <map>

namespace input {
namespace {

constexpr ScanCode N(uint16_t code) { return {code, false}; }
constexpr ScanCode E(uint16_t code) { return {code, true}; }

constexpr std::array<KeyRow, 108> kRows = {{
    {"KeyA", N(0x1E)},
    {"KeyB", N(0x30)},
    {"KeyC", N(0x2E)},
    {"KeyD", N(0x20)},
    {"KeyE", N(0x12)},
    {"KeyF", N(0x21)},
    {"KeyG", N(0x22)},
    {"KeyH", N(0x23)},
    {"KeyI", N(0x17)},
    {"KeyJ", N(0x24)},
    {"KeyK", N(0x25)},
    {"KeyL", N(0x26)},
    {"KeyM", N(0x32)},
    {"KeyN", N(0x31)},
    {"KeyO", N(0x18)},
    {"KeyP", N(0x19)},
    {"KeyQ", N(0x10)},
    {"KeyR", N(0x13)},
    {"KeyS", N(0x1F)},
    {"KeyT", N(0x14)},
    {"KeyU", N(0x16)},
    {"KeyV", N(0x2F)},
    {"KeyW", N(0x11)},
    {"KeyX", N(0x2D)},
    {"KeyY", N(0x15)},
    {"KeyZ", N(0x2C)},
    {"Digit0", N(0x0B)},
    {"Digit1", N(0x02)},
    {"Digit2", N(0x03)},
    {"Digit3", N(0x04)},
    {"Digit4", N(0x05)},
    {"Digit5", N(0x06)},
    {"Digit6", N(0x07)},
    {"Digit7", N(0x08)},
    {"Digit8", N(0x09)},
    {"Digit9", N(0x0A)},
    {"F1", N(0x3B)},
    {"F2", N(0x3C)},
    {"F3", N(0x3D)},
    {"F4", N(0x3E)},
    {"F5", N(0x3F)},
    {"F6", N(0x40)},
    {"F7", N(0x41)},
    {"F8", N(0x42)},
    {"F9", N(0x43)},
    {"F10", N(0x44)},
    {"F11", N(0x57)},
    {"F12", N(0x58)},
    {"Enter", N(0x1C)},
    {"NumpadEnter", E(0x1C)},
    {"Escape", N(0x01)},
    {"Backspace", N(0x0E)},
    {"Tab", N(0x0F)},
    {"Space", N(0x39)},
    {"CapsLock", N(0x3A)},
    {"NumLock", N(0x45)},
    {"ScrollLock", N(0x46)},
    {"PrintScreen", E(0x37)},
    {"Pause", E(0x46)},
    {"Insert", E(0x52)},
    {"Delete", E(0x53)},
    {"Home", E(0x47)},
    {"End", E(0x4F)},
    {"PageUp", E(0x49)},
    {"PageDown", E(0x51)},
    {"HangulMode", N(0x72)},
    {"Hanja", N(0x71)},
    {"Minus", N(0x0C)},
    {"Equal", N(0x0D)},
    {"BracketLeft", N(0x1A)},
    {"BracketRight", N(0x1B)},
    {"Backslash", N(0x2B)},
    {"Semicolon", N(0x27)},
    {"Quote", N(0x28)},
    {"Backquote", N(0x29)},
    {"Comma", N(0x33)},
    {"Period", N(0x34)},
    {"Slash", N(0x35)},
    {"IntlBackslash", N(0x56)},
    {"IntlRo", N(0x73)},
    {"ArrowUp", E(0x48)},
    {"ArrowDown", E(0x50)},
    {"ArrowLeft", E(0x4B)},
    {"ArrowRight", E(0x4D)},
    {"ShiftLeft", N(0x2A)},
    {"ShiftRight", N(0x36)},
    {"ControlLeft", N(0x1D)},
    {"ControlRight", E(0x1D)},
    {"AltLeft", N(0x38)},
    {"AltRight", E(0x38)},
    {"MetaLeft", E(0x5B)},
    {"MetaRight", E(0x5C)},
    {"ContextMenu", E(0x5D)},
    {"Numpad0", N(0x52)},
    {"Numpad1", N(0x4F)},
    {"Numpad2", N(0x50)},
    {"Numpad3", N(0x51)},
    {"Numpad4", N(0x4B)},
    {"Numpad5", N(0x4C)},
    {"Numpad6", N(0x4D)},
    {"Numpad7", N(0x47)},
    {"Numpad8", N(0x48)},
    {"Numpad9", N(0x49)},
    {"NumpadDivide", E(0x35)},
    {"NumpadMultiply", N(0x37)},
    {"NumpadSubtract", N(0x4A)},
    {"NumpadAdd", N(0x4E)},
    {"NumpadDecimal", N(0x53)},
}};

struct Tables {
  std::map<std::string_view, ScanCode, std::less<>> by_name;
  std::map<uint32_t, std::string_view> by_scan;
};

uint32_t ScanKey(ScanCode s) { return (uint32_t{s.code} << 1) | (s.ext ? 1u : 0u); }

// Built once, on first use, from the rows above.
const Tables& GetTables() {
  static const Tables kTables = [] {
    Tables t;
    for (const KeyRow& row : kRows) {
      t.by_name.emplace(row.name, row.scan);
      t.by_scan.emplace(ScanKey(row.scan), row.name);
    }
    return t;
  }();
  return kTables;
}

}  // namespace

std::span<const KeyRow> KeyTable() { return kRows; }

std::string CanonicalCode(std::string_view name) {
  if (name == "Lang1") return "HangulMode";
  if (name == "Lang2") return "Hanja";
  return std::string(name);
}

std::string ScanToCode(uint16_t code, bool ext) {
  const auto& by_scan = GetTables().by_scan;
  auto it = by_scan.find(ScanKey({code, ext}));
  return it == by_scan.end() ? std::string() : std::string(it->second);
}

std::optional<ScanCode> LookupKey(std::string_view name) {
  const auto& by_name = GetTables().by_name;
  auto it = by_name.find(CanonicalCode(name));
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

}  // namespace input
