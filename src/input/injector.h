// Replaying the viewer's keyboard and mouse on the host. The session manager holds an Injector;
// MonitorController and TextInjector are optional second faces of the same object, found at run
// time with dynamic_cast, and a missing one turns the matching control message into a no-op.
// The system's injector is platform::NewInjector (platform/input.h).
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "input/geometry.h"
#include "protocol/messages.h"

namespace input {

// Mouse buttons as the viewer numbers them.
inline constexpr int kButtonLeft = 0;
inline constexpr int kButtonMiddle = 1;
inline constexpr int kButtonRight = 2;

// Wheel amounts are in the units of the Windows wheel message: 120 per notch.
inline constexpr int kWheelNotch = 120;

class Injector {
 public:
  virtual ~Injector() = default;
  // True when the key name (or alias) was known and the event was accepted by the system.
  virtual bool KeyDown(std::string_view code) = 0;
  virtual bool KeyUp(std::string_view code) = 0;
  // Buttons 0 (left), 1 (middle), 2 (right) at the current pointer position; others are ignored.
  virtual void MouseDown(int button) = 0;
  virtual void MouseUp(int button) = 0;
  // x, y as fractions (0 to 1, clamped) of the active monitor, or of the primary screen.
  virtual void MouseMove(double x, double y) = 0;
  // The active monitor's size, or the primary screen's.
  virtual Size ScreenSize() = 0;
  // The negated wheel delta of the viewer: a positive amount turns the wheel toward the user
  // (scrolls down).
  virtual void Wheel(int amount) = 0;
};

class MonitorController {
 public:
  virtual ~MonitorController() = default;
  // The index chosen last with SetMonitor; 0 at first.
  virtual int ActiveMonitor() = 0;
  // The host's monitors in the system's order; never empty.
  virtual std::vector<protocol::MonitorInfo> Monitors() = 0;
  // Chooses the monitor the viewer controls; an unknown index returns an empty record and false
  // and keeps the previous choice.
  virtual std::pair<protocol::MonitorInfo, bool> SetMonitor(int index) = 0;
};

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Types any Unicode text (UTF-8; invalid bytes stand for U+FFFD). Fire and forget.
  virtual void TypeText(std::string_view text) = 0;
};

}  // namespace input
