// What the X server holds down: the keycodes whose keys are pressed and the pointer buttons, as
// another program on that display would see them (the host's injector presses through XTest).
//
// Threads: one thread at a time (one Xlib connection of its own).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace e2e {

struct HeldOnDisplay {
  std::vector<int> keycodes;
  std::vector<int> buttons;  // 1 left, 2 middle, 3 right
  bool empty() const { return keycodes.empty() && buttons.empty(); }
};

class X11InputState {
 public:
  static base::Result<std::unique_ptr<X11InputState>> Open(const std::string& display);
  ~X11InputState();
  X11InputState(const X11InputState&) = delete;
  X11InputState& operator=(const X11InputState&) = delete;

  HeldOnDisplay Held();
  // The keycode of a key name's key in the display's keyboard mapping (evdev), e.g. ShiftLeft.
  static int KeycodeOf(const std::string& key_name);

 private:
  X11InputState() = default;
  Display* dpy_ = nullptr;
};

std::string Describe(const HeldOnDisplay& held);

}  // namespace e2e
