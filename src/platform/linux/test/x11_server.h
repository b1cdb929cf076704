// Test fixtures for X11: a private Xvfb server on a free display number, helper programs run
// against it, and a window that records the input events it receives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

typedef struct _XDisplay Display;

namespace platform::x11test {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of the given size; the server picks a free display number and
  // reports it (-displayfd). -noreset keeps pointer, monitors and selections when clients leave.
  static base::Result<std::unique_ptr<XvfbServer>> Start(int width, int height);
  ~XvfbServer();

  // ":N".
  const std::string& display() const { return display_; }

  // A display that no server serves: far above the numbers Xvfb picks for itself (the lowest
  // free ones), whose socket and lock file do not exist. A display just stopped would not do:
  // the next server started by a test beside this one takes its number at once.
  static std::string UnservedDisplay();

  // Runs a program with DISPLAY set to this server, feeding it input; kills it after timeout.
  struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
  };
  base::Result<Output> Run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "",
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Starts a program with DISPLAY set to this server and stdin piped; the caller owns it.
  base::Result<std::unique_ptr<Process>> Spawn(const std::string& program,
                                               const std::vector<std::string>& args);

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
};

// Event types of the X protocol, without pulling X.h's macros into test code.
inline constexpr int kKeyPress = 2;
inline constexpr int kKeyRelease = 3;
inline constexpr int kButtonPress = 4;
inline constexpr int kButtonRelease = 5;
inline constexpr int kMotionNotify = 6;

// One input event as the recording window saw it.
struct XEventRecord {
  int type = 0;              // KeyPress, ButtonPress, MotionNotify, ...
  unsigned detail = 0;       // keycode or button
  int x = 0, y = 0;          // root coordinates
  unsigned long keysym = 0;  // for key presses: the keysym at column 0 when it arrived
};

// An override-redirect window covering the whole screen, with the input focus, recording keys,
// buttons and motion. Its own connection; not thread-safe.
class EventWindow {
 public:
  static base::Result<std::unique_ptr<EventWindow>> Open(const std::string& display);
  ~EventWindow();

  // The next recorded event of one of the given types, waiting at most timeout.
  std::optional<XEventRecord> Next(std::initializer_list<int> types,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Every event arriving until the connection is quiet for the given time (a round trip first).
  std::vector<XEventRecord> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // The pointer's position on the root window.
  std::pair<int, int> Pointer();
  // The keysym the server maps at column 0 of keycode now.
  unsigned long KeysymAt(unsigned keycode);

 private:
  bool Poll(std::chrono::milliseconds timeout, XEventRecord* out);
  Display* dpy_ = nullptr;
  unsigned long win_ = 0;
};

// The code point a keysym types (Latin-1 and Unicode keysyms, Return as '\n'), or 0.
char32_t KeysymToCodePoint(unsigned long keysym);

}  // namespace platform::x11test
