// Clipboard text on X11: the CLIPBOARD selection, served and watched by a small thread with a
// connection and window of its own. Writing takes ownership at once; the text is then handed
// out on request (TARGETS, TIMESTAMP, UTF8_STRING, text/plain;charset=utf-8, TEXT, STRING) for
// as long as the object lives. Another client's text is fetched in the background when it takes
// the selection (XFixes), so reading answers from memory and never waits on another client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread.h"
#include "clipboard/clipboard.h"

namespace platform {

class X11Clipboard final : public clipboard::Backend {
 public:
  // Opens display_name ("" for $DISPLAY) and starts the thread.
  static base::Result<std::unique_ptr<X11Clipboard>> Open(const std::string& display_name);
  // Stops the thread and closes the connection; a selection we own is given up.
  void Close();
  ~X11Clipboard() override;

  std::optional<clipboard::RawText> Read() override;
  bool Write(std::string_view text) override;

  struct State;  // defined with the implementation

 private:
  explicit X11Clipboard(std::unique_ptr<State> state);
  void Run();

  std::unique_ptr<State> state_;
  base::Thread thread_;
  base::Mutex close_mu_;
};

}  // namespace platform
