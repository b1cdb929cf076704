/*
 * Asks the X server afresh on each call which keys and pointer buttons are down, so no state is
 * cached between calls. Open hands out an object only once its connection stands, and the
 * connection closes with that object.
 */
#include "x11_input_state.h"

#include <X11/Xlib.h>

#include "input/keys.h"

namespace e2e {

base::Result<std::unique_ptr<X11InputState>> X11InputState::Open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return base::Error::New("open display " + display + ": refused");
  std::unique_ptr<X11InputState> state(new X11InputState());
  state->dpy_ = dpy;
  return state;
}

X11InputState::~X11InputState() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

HeldOnDisplay X11InputState::Held() {
  HeldOnDisplay held;
  char keys[32] = {};
  XQueryKeymap(dpy_, keys);
  // The keymap holds one bit per keycode, lowest bit first: keycode 50 is byte 6, bit 2. X
  // keycodes start at 8, so byte 0 is skipped.
  for (int code = 8; code < 256; ++code) {
    if (keys[code / 8] & (1 << (code % 8))) held.keycodes.push_back(code);
  }
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  const unsigned int button_masks[] = {Button1Mask, Button2Mask, Button3Mask};
  for (int b = 0; b < 3; ++b) {
    if (mask & button_masks[b]) held.buttons.push_back(b + 1);
  }
  return held;
}

int X11InputState::KeycodeOf(const std::string& key_name) {
  // Set-1 scan codes below 0x59 are evdev codes, and X keycodes are evdev codes plus 8.
  std::optional<input::ScanCode> scan = input::LookupKey(key_name);
  // Extended keys reuse the scan codes of plain keys, so they get -1 rather than another key's
  // keycode. Left shift, 0x2a, gives 42 + 8 = 50.
  if (!scan || scan->ext || scan->code >= 0x59) return -1;
  return scan->code + 8;
}

std::string Describe(const HeldOnDisplay& held) {
  std::string text = "keycodes";
  for (int k : held.keycodes) text += " " + std::to_string(k);
  text += ", buttons";
  for (int b : held.buttons) text += " " + std::to_string(b);
  return text;
}

}  // namespace e2e
