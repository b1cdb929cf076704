// A web view without a browser: the test plays the page. It calls the bound functions as the
// page's script would (each call runs on the window thread) and reads back what the application
// evaluated in the page: the state pushes, toasts and other page globals, decoded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webview.h"

namespace ui::testing {

// One evaluated call of a page global, its arguments decoded as one JSON array.
struct PageEval {
  std::string global;
  nlohmann::json args;
  std::string clipboard;  // the window's clipboard text when the call came
};

// Shared by the test and the fake web view; outlives the web view.
class FakePage {
 public:
  using Clock = std::chrono::steady_clock;

  // Calls the page function name with the JSON array text args; waits for the answer.
  base::Result<std::string> Call(const std::string& name, const std::string& args,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a pushed state for which pred holds: from push number from on, or by default from
  // the latest push on. Returns it, or null when the time ran out.
  nlohmann::json WaitState(const std::function<bool(const nlohmann::json&)>& pred,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20),
                           int from = -1);
  nlohmann::json LastState();
  int StateCount();
  // Waits for a toast with this text; true when seen (now or earlier).
  bool WaitToast(const std::string& text, bool is_error,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a call of global; returns its arguments, or null.
  nlohmann::json WaitEval(const std::string& global,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<PageEval> Evals();
  // Everything the page was told, one line per call, for failure messages.
  std::string Transcript();
  // The user closes the window (the system's close button).
  void UserClose();
  // Runs task on the window thread and waits for it.
  void RunOnWindowThread(const std::function<void()>& task);

  // What the application did to the window.
  std::string Clipboard();
  bool Hidden();
  bool Ended();
  bool WaitEnded(std::chrono::milliseconds timeout);
  int min_width = 0, min_height = 0;

  // The web view's side.
  void Post(std::function<void()> task);
  void RunLoop();
  void Bind(const std::string& name, platform::WebView::Handler handler, base::Error* err);
  void Eval(const std::string& script);
  void SetClipboard(const std::string& text);
  void SetHidden(bool hidden);
  std::function<bool()> on_close_request;
  std::function<void(bool)> on_maximized_change;
  std::vector<std::string> loaded_html;

 private:
  void RequestClose();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::string, platform::WebView::Handler> handlers_;
  std::vector<PageEval> evals_;
  std::vector<nlohmann::json> states_;
  std::string clipboard_;
  bool hidden_ = false;
  bool destroyed_ = false;  // the loop has ended
  friend class FakeWebView;
};

class FakeWebView : public platform::WebView {
 public:
  explicit FakeWebView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}

  base::Error Bind(const std::string& name, Handler handler) override;
  void LoadHtml(const std::string& html) override { page_->loaded_html.push_back(html); }
  void Eval(const std::string& script) override { page_->Eval(script); }
  void Post(std::function<void()> task) override { page_->Post(std::move(task)); }
  void Run() override { page_->RunLoop(); }
  void StartDrag() override { ++drags; }
  void StartTopResize() override { ++top_resizes; }
  void Minimize() override { ++minimizes; }
  void ToggleMaximize() override;
  bool IsMaximized() override { return maximized; }
  void RequestClose() override { page_->RequestClose(); }
  void Hide() override { page_->SetHidden(true); }
  void ShowAndFocus() override { page_->SetHidden(false); }
  void SetMinimumSize(int width, int height) override {
    page_->min_width = width;
    page_->min_height = height;
  }
  unsigned Dpi() override { return 144; }
  void ResizeAndCenter(int, int) override {}
  void CopyToClipboard(const std::string& text) override { page_->SetClipboard(text); }
  void SetOnMaximizedChange(std::function<void(bool)> hook) override {
    page_->on_maximized_change = std::move(hook);
  }
  void SetOnCloseRequest(std::function<bool()> hook) override {
    page_->on_close_request = std::move(hook);
  }
  void* NativeWindow() override { return this; }

  int drags = 0, top_resizes = 0, minimizes = 0;
  bool maximized = false;

 private:
  std::shared_ptr<FakePage> page_;
};

}  // namespace ui::testing
