// A visible top-level test window covering the primary screen that records the input messages
// it receives.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace platform::win32::test {

struct Event {
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

class EventWindow {
 public:
  EventWindow();
  ~EventWindow();
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Pumps messages until `count` recorded events match `keep` or about two seconds passed;
  // returns the matching events (and forgets everything recorded so far).
  std::vector<Event> Take(size_t count, const std::function<bool(const Event&)>& keep);
  // Pumps messages for a moment.
  void Pump(int ms = 50);

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
  std::vector<Event> events_;
};

}  // namespace platform::win32::test
