// Console control events (Ctrl+C, Ctrl+Break, console close, logoff, shutdown) reach the
// callback on a thread of the watcher's own, so the callback may lock and log freely.
//
// A program without a console, and any program that uses user32 (whose console handler Windows
// no longer calls at log-off and shutdown), learns of the end of the session from messages to
// its top-level windows instead: a hidden window of the watcher takes WM_ENDSESSION and
// WM_CLOSE (what "taskkill" without /F sends) as the same request.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/thread.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

class Win32InterruptWatcher;

std::mutex g_mu;
Win32InterruptWatcher* g_active = nullptr;  // guarded by g_mu

class Win32InterruptWatcher : public InterruptWatcher {
 public:
  explicit Win32InterruptWatcher(std::function<void()> cb) : cb_(std::move(cb)) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_active = this;
    }
    SetConsoleCtrlHandler(&Win32InterruptWatcher::OnControl, TRUE);
    thread_ = base::Thread([this] { Loop(); });
    window_thread_ = base::Thread([this] { WindowLoop(); });
  }

  ~Win32InterruptWatcher() override {
    SetConsoleCtrlHandler(&Win32InterruptWatcher::OnControl, FALSE);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_active == this) g_active = nullptr;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
      // A handler thread may still be inside OnControl with this object.
      cv_.wait(lock, [&] { return in_handler_ == 0; });
      // The window thread is inside its loop (or has given up) once window_ready_ is set.
      cv_.wait(lock, [&] { return window_ready_; });
      if (window_ != nullptr) PostMessageW(window_, kQuitMessage, 0, 0);
    }
    if (thread_.Joinable()) thread_.Join();
    if (window_thread_.Joinable()) window_thread_.Join();
  }

 private:
  // Runs on a thread the system creates for the event.
  static BOOL WINAPI OnControl(DWORD type) {
    switch (type) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT:
        break;
      default:
        return FALSE;
    }
    std::unique_lock<std::mutex> glock(g_mu);
    Win32InterruptWatcher* w = g_active;
    if (w == nullptr) return FALSE;
    const bool ends_process =
        type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    std::unique_lock<std::mutex> lock(w->mu_);
    glock.unlock();
    w->Request(lock, ends_process);
    return TRUE;
  }

  // Asks for the callback; with wait, returns once the watcher is being destroyed (or after a
  // time). Called with mu_ held.
  void Request(std::unique_lock<std::mutex>& lock, bool wait) {
    ++in_handler_;
    ++requested_;
    cv_.notify_all();
    if (wait) {
      // The system ends the process as soon as the answer is given: hold it until the program
      // has stopped what the callback asked to stop, which it tells by destroying the watcher
      // (the system itself allows about five seconds).
      cv_.wait_for(lock, std::chrono::seconds(4), [&] { return stop_; });
    }
    --in_handler_;
    cv_.notify_all();
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<Win32InterruptWatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_QUERYENDSESSION:
        return TRUE;  // the session may end; WM_ENDSESSION follows
      case WM_ENDSESSION:
        // wParam FALSE: the end was called off.
        if (wparam && w != nullptr) {
          std::unique_lock<std::mutex> lock(w->mu_);
          if (!w->stop_) w->Request(lock, /*wait=*/true);
        }
        return 0;
      case WM_CLOSE:
        if (w != nullptr) {
          std::unique_lock<std::mutex> lock(w->mu_);
          if (!w->stop_) w->Request(lock, /*wait=*/false);
        }
        return 0;  // the window stays until the watcher ends
      case kQuitMessage:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
  }

  void WindowLoop() {
    HWND hwnd = CreateSessionWindow();
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = hwnd;
      window_ready_ = true;
      cv_.notify_all();
    }
    if (hwnd == nullptr) return;  // no desktop to make windows on: console events only
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HWND CreateSessionWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32InterruptWatcher::WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    // A second watcher finds the class registered already.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // Top-level (not message-only): only top-level windows hear of the session's end.
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    if (hwnd != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return hwnd;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || handled_ < requested_; });
      if (stop_) return;
      const uint64_t ticket = handled_ + 1;
      lock.unlock();
      if (cb_) cb_();
      lock.lock();
      handled_ = ticket;
      cv_.notify_all();
    }
  }

  static constexpr UINT kQuitMessage = WM_APP + 1;
  static constexpr const wchar_t* kWindowClass = L"CorvaneSessionWatcher";

  std::function<void()> cb_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t requested_ = 0;
  uint64_t handled_ = 0;
  bool stop_ = false;
  int in_handler_ = 0;
  HWND window_ = nullptr;      // guarded by mu_; owned by the window thread
  bool window_ready_ = false;  // guarded by mu_
  base::Thread thread_;
  base::Thread window_thread_;
};

}  // namespace

std::unique_ptr<InterruptWatcher> InterruptWatcher::Start(std::function<void()> on_interrupt) {
  return std::make_unique<Win32InterruptWatcher>(std::move(on_interrupt));
}

}  // namespace platform
