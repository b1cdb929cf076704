#include "platform/linux/x11_keymap.h"

#include <array>
#include <utility>

namespace platform {
namespace {

struct Special {
  input::ScanCode scan;
  int evdev;
};

// Keys whose evdev code differs from the scan code: the E0-prefixed keys and the Korean and
// Japanese keys above 0x58 (linux/input-event-codes.h values).
constexpr std::array<Special, 22> kSpecial = {{
    {{0x1C, true}, 96},    // KEY_KPENTER
    {{0x1D, true}, 97},    // KEY_RIGHTCTRL
    {{0x35, true}, 98},    // KEY_KPSLASH
    {{0x37, true}, 99},    // KEY_SYSRQ (PrintScreen)
    {{0x38, true}, 100},   // KEY_RIGHTALT
    {{0x47, true}, 102},   // KEY_HOME
    {{0x48, true}, 103},   // KEY_UP
    {{0x49, true}, 104},   // KEY_PAGEUP
    {{0x4B, true}, 105},   // KEY_LEFT
    {{0x4D, true}, 106},   // KEY_RIGHT
    {{0x4F, true}, 107},   // KEY_END
    {{0x50, true}, 108},   // KEY_DOWN
    {{0x51, true}, 109},   // KEY_PAGEDOWN
    {{0x52, true}, 110},   // KEY_INSERT
    {{0x53, true}, 111},   // KEY_DELETE
    {{0x46, true}, 119},   // KEY_PAUSE
    {{0x5B, true}, 125},   // KEY_LEFTMETA
    {{0x5C, true}, 126},   // KEY_RIGHTMETA
    {{0x5D, true}, 127},   // KEY_COMPOSE (ContextMenu)
    {{0x71, false}, 123},  // KEY_HANJA
    {{0x72, false}, 122},  // KEY_HANGEUL
    {{0x73, false}, 89},   // KEY_RO
}};

// Plain scan codes 0x01 to 0x58 are the evdev codes themselves.
constexpr bool IsPlainRange(input::ScanCode s) {
  return !s.ext && s.code >= 0x01 && s.code <= 0x58;
}

}  // namespace

std::optional<int> EvdevFromScan(input::ScanCode scan) {
  for (const Special& s : kSpecial) {
    if (s.scan == scan) return s.evdev;
  }
  if (IsPlainRange(scan)) return scan.code;
  return std::nullopt;
}

std::optional<input::ScanCode> ScanFromEvdev(int evdev) {
  for (const Special& s : kSpecial) {
    if (s.evdev == evdev) return s.scan;
  }
  input::ScanCode plain{static_cast<uint16_t>(evdev), false};
  if (evdev >= 0 && IsPlainRange(plain)) return plain;
  return std::nullopt;
}

}  // namespace platform
