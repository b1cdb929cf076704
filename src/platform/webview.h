// The application's main window: a native top-level window whose whole client area is a web
// view showing one HTML document, with named page functions bound into the page's global scope.
// WebKitGTK on Linux, WebView2 on Windows.
//
// Threads: the thread that creates the web view is its window thread. Every member runs there,
// except Post, which any thread may call. Bound handlers, posted tasks, the close and maximise
// hooks all run on the window thread, never under a lock of the web view's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace platform {

struct WebViewOptions {
  std::string title;
  int width = 0;  // initial client size, 96-DPI units
  int height = 0;
  // Developer tools and the browser's own context menu.
  bool debug = false;
  // The browser's profile folder (created 0700 by the caller).
  std::string data_path;
};

// A name Bind accepts: an ASCII JavaScript identifier of at most 128 characters, so that it
// can stand inside the binding script as it is.
inline bool IsScriptIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

class WebView {
 public:
  // Answers one page call: a JSON text resolves the page's promise with that value, an error
  // rejects it with the error's text. Called once, on the window thread, at once or later.
  using Reply = std::function<void(base::Result<std::string> json)>;
  // A page call with its arguments as one JSON array text.
  using Handler = std::function<void(const std::string& args_json, Reply reply)>;

  virtual ~WebView() = default;

  // Makes name a global function of every page loaded afterwards; the function returns a
  // promise. Binding the same name twice, or a name that is no script identifier, fails.
  [[nodiscard]] virtual base::Error Bind(const std::string& name, Handler handler) = 0;
  virtual void LoadHtml(const std::string& html) = 0;
  // Runs script in the page; its value and errors are ignored.
  virtual void Eval(const std::string& script) = 0;
  // Queues task for the window thread; from any thread. Tasks posted after the loop ended are
  // dropped.
  virtual void Post(std::function<void()> task) = 0;
  // Runs the message loop until the window is destroyed (a close that was not swallowed).
  virtual void Run() = 0;

  // The page draws its own title bar: these act for it.
  virtual void StartDrag() = 0;
  virtual void StartTopResize() = 0;
  virtual void Minimize() = 0;
  virtual void ToggleMaximize() = 0;
  virtual bool IsMaximized() = 0;
  // Asks the window to close, as the system's close does: on_close_request decides.
  virtual void RequestClose() = 0;
  virtual void Hide() = 0;
  // Shows a hidden or minimised window and brings it to the front with the keyboard focus.
  virtual void ShowAndFocus() = 0;
  // Minimum size in pixels; the window's DPI, 96 meaning 100 %.
  virtual void SetMinimumSize(int width, int height) = 0;
  virtual unsigned Dpi() = 0;
  // Sizes the window to width x height (96-DPI units, scaled for its DPI, no larger than the
  // monitor's work area less 32 pixels) and centres it.
  virtual void ResizeAndCenter(int width, int height) = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;

  // After each resize, whether the window is now maximised.
  virtual void SetOnMaximizedChange(std::function<void(bool maximized)> hook) = 0;
  // Every close request; true keeps the window open (it is then usually hidden).
  virtual void SetOnCloseRequest(std::function<bool()> hook) = 0;

  // The native top-level window (HWND on Windows, GtkWidget* on Linux), for the tray.
  virtual void* NativeWindow() = 0;
};

// In the error of CreateWebView when a web view runtime was found but did not start, so that
// the application can tell this from a missing runtime.
struct WebViewStartFailure : base::ErrorDetail {
  explicit WebViewStartFailure(std::string r) : runtime(std::move(r)) {}
  std::string Message() const override { return runtime + " did not start"; }
  std::string runtime;  // which runtime, as the platform names it
};

// Creates the window (not yet shown until Run) on the calling thread. Fails when no web view
// runtime can be started.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options);

}  // namespace platform
