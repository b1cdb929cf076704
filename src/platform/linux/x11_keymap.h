// Physical key positions on X11: PC set-1 scan codes to Linux evdev codes and back. With the
// evdev keycodes every X server of a desktop uses, an X keycode is the evdev code plus 8, so a
// key arrives as the same physical key and the host's own layout and input method decide what
// it means.
#pragma once

#include <optional>

#include "input/keys.h"

namespace platform {

inline constexpr int kEvdevKeycodeOffset = 8;

// The evdev code of a key of the shared table, or nothing for a pair outside it.
std::optional<int> EvdevFromScan(input::ScanCode scan);
// The inverse, for the keys of the shared table.
std::optional<input::ScanCode> ScanFromEvdev(int evdev);

inline std::optional<int> XKeycodeFromScan(input::ScanCode scan) {
  auto evdev = EvdevFromScan(scan);
  if (!evdev) return std::nullopt;
  return *evdev + kEvdevKeycodeOffset;
}
inline std::optional<input::ScanCode> ScanFromXKeycode(int keycode) {
  return ScanFromEvdev(keycode - kEvdevKeycodeOffset);
}

}  // namespace platform
