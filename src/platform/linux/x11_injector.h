// Input injection on X11: XTest key, pointer and button events on one display connection of its
// own, monitors from XRandR, and Unicode text through spare keycodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread.h"
#include "input/injector.h"
#include "input/monitors.h"

namespace platform {

class X11Injector final : public input::Injector,
                          public input::MonitorController,
                          public input::TextInjector {
 public:
  // Opens display_name ("" for $DISPLAY). Fails when no display can be opened, the server lacks
  // XTEST, or its screen reads as zero size.
  static base::Result<std::unique_ptr<X11Injector>> Open(const std::string& display_name);

  // Stops the watcher, restores the spare keycodes used for text and closes the connection;
  // later calls are ignored (keys return false).
  void Close();
  ~X11Injector() override;

  bool KeyDown(std::string_view code) override;
  bool KeyUp(std::string_view code) override;
  void MouseDown(int button) override;
  void MouseUp(int button) override;
  void MouseMove(double x, double y) override;
  input::Size ScreenSize() override;
  void Wheel(int amount) override;

  int ActiveMonitor() override;
  std::vector<protocol::MonitorInfo> Monitors() override;
  std::pair<protocol::MonitorInfo, bool> SetMonitor(int index) override;

  void TypeText(std::string_view text) override;

  // At most this many wheel clicks are sent for one Wheel call; the rest of a larger amount is
  // dropped so that one message cannot keep the connection busy.
  static constexpr int kMaxWheelClicks = 100;

  struct Conn;  // the connection and its keyboard state, defined with the implementation

 private:
  explicit X11Injector(std::unique_ptr<Conn> conn);
  bool Key(std::string_view code, bool down);
  void Button(int button, bool down);
  input::Size PrimarySize() REQUIRES(mu_);
  bool Usable() REQUIRES(mu_);  // open, and its server still there
  // The watcher's loop: notices, and reports, a server that went away even while no input
  // comes.
  void Watch();

  base::Mutex close_mu_;  // one Close at a time
  base::Mutex mu_ ACQUIRED_AFTER(close_mu_);
  std::unique_ptr<Conn> conn_ GUARDED_BY(mu_);  // the display connection and its keyboard
  input::MonitorSelection selection_;
  int wake_fd_ = -1;  // ends the watcher
  base::Thread watcher_;
};

}  // namespace platform
