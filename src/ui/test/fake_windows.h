// Stand-ins for the remote-screen window and the tray icon that record what the application
// does with them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/tray.h"
#include "ui/viewer_window.h"

namespace ui::testing {

class FakeViewerWindow : public ViewerWindow {
 public:
  FakeViewerWindow(std::string title, ViewerHooks hooks)
      : hooks(std::move(hooks)), opened_title(title), title_(std::move(title)) {}
  void UpdateFrame(const uint8_t*, int, int) override { ++frames; }
  void SetTitle(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    title_ = text;
  }
  void UpdateStats(int, int64_t) override {}
  void SetMonitors(const std::vector<protocol::MonitorInfo>&, int) override {}
  void ApplyRemoteClipboard(const std::string&) override {}
  void SetTransferStatus(const std::string& text) override { transfers.push_back(text); }
  void ShowEnded(const std::string& text) override { ended_text = text; }
  void Close() override { closed = true; }

  std::string Title() {
    std::lock_guard<std::mutex> lock(mu_);
    return title_;
  }

  ViewerHooks hooks;
  std::string ended_text;              // what ShowEnded put over the picture
  std::vector<std::string> transfers;  // every SetTransferStatus
  const std::string opened_title;
  std::atomic<int> frames{0};
  std::atomic<bool> closed{false};

 private:
  std::mutex mu_;
  std::string title_;
};

// Every window the application opened, newest last.
struct FakeViewerWindows {
  std::mutex mu;
  std::vector<std::shared_ptr<FakeViewerWindow>> opened;

  std::shared_ptr<FakeViewerWindow> Last() {
    std::lock_guard<std::mutex> lock(mu);
    return opened.empty() ? nullptr : opened.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return opened.size();
  }
};

class FakeTray : public TrayController {
 public:
  FakeTray(std::shared_ptr<std::atomic<int>> removed, bool installed)
      : removed_(std::move(removed)), installed_(installed) {}
  bool Installed() const override { return installed_; }
  void Remove() override { ++*removed_; }

 private:
  std::shared_ptr<std::atomic<int>> removed_;
  const bool installed_;
};

}  // namespace ui::testing
