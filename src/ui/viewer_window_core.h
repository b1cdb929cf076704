// The remote-screen window's behaviour over a native surface: frames, title, the key, hot-key
// and pointer rules, the clipboard rules, monitors, scale and mute. OpenViewerWindow puts it
// over the platform's surface; tests put it over a fake one.
//
// Threads: as ViewerWindow. The surface's delegate calls arrive on the window thread. Once
// closed, the last reference may go on any thread (the decoder's, after a frame): the surface
// is inert by then and only frees what it holds. `mu_`
// guards the state below it; it is held across the drawing of a paint (so UpdateFrame cannot
// replace the buffer being drawn) and never while a hook or a surface call that may re-enter
// the window runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/viewer_surface.h"
#include "protocol/messages.h"
#include "ui/viewer_window.h"

namespace ui {

class ViewerWindowCore final : public ViewerWindow,
                               public platform::ViewerSurfaceDelegate,
                               public std::enable_shared_from_this<ViewerWindowCore> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using SurfaceFactory = std::function<std::unique_ptr<platform::ViewerSurface>(
      const std::string& title, platform::ViewerSurfaceDelegate* delegate)>;

  // Pointer moves closer together than this are dropped.
  static constexpr std::chrono::milliseconds kMoveInterval{16};
  static constexpr const char* kPlaceholder = "원격 화면을 불러오는 중...";

  // Creates the surface with make_surface and shows it. A missing surface leaves a window
  // whose members all do nothing. clock defaults to the steady clock.
  static std::shared_ptr<ViewerWindowCore> Open(const std::string& title, ViewerHooks hooks,
                                                const SurfaceFactory& make_surface,
                                                Clock clock = nullptr);
  ~ViewerWindowCore() override;

  // ViewerWindow.
  void UpdateFrame(const uint8_t* pixels, int width, int height) override;
  void SetTitle(const std::string& text) override;
  void UpdateStats(int fps, int64_t rtt_ms) override;
  void SetMonitors(const std::vector<protocol::MonitorInfo>& monitors, int active) override;
  void ApplyRemoteClipboard(const std::string& text) override;
  void SetTransferStatus(const std::string& text) override;
  void ShowEnded(const std::string& text) override;
  void Close() override;

  // platform::ViewerSurfaceDelegate.
  void OnPaint(int width, int height, platform::SurfacePainter& painter) override;
  bool OnKey(const platform::SurfaceKey& key) override;
  bool OnCharacter(char32_t ch) override;
  void OnPointerMove(int x, int y) override;
  void OnButton(platform::SurfaceButton button, bool down, int x, int y) override;
  void OnWheel(int delta) override;
  void OnFocus(bool gained) override;
  void OnDropFiles(const std::vector<std::string>& paths) override;
  void OnCloseRequest() override;
  void OnDestroyed() override;

  // For tests: the keys whose "kd" went out without a "ku" since.
  std::set<std::string> PressedForTest();

 private:
  struct PrivateTag {};

 public:
  ViewerWindowCore(PrivateTag, ViewerHooks hooks, Clock clock);

 private:
  void Emit(const protocol::DCMessage& message);
  // Sends the Ctrl and Alt presses held back so far (see pending_mods_).
  void FlushPendingModifiers();
  // Lets go of every key and button the host holds for this window; held-back presses are
  // dropped, as the host never saw them.
  void ReleaseAllKeys();
  // A hot key's press: the command runs and nothing is sent, neither for the key nor for its
  // release later.
  bool RunHotKey(const std::string& name, void (ViewerWindowCore::*command)());
  void SyncLocalClipboard();
  void RefreshTitle();
  void ToggleFullscreen();
  void CycleMonitor();
  void ToggleScale();
  void ToggleMute();
  // The surface while the window is open, else null. Window thread.
  platform::ViewerSurface* live();

  const ViewerHooks hooks_;
  const Clock clock_;
  // Set once in Open before the window shows; destroyed with this object.
  std::unique_ptr<platform::ViewerSurface> surface_;

  std::mutex mu_;
  std::string base_title_;
  std::vector<uint8_t> bufs_[2];
  int cur_ = 0;
  int fw_ = 0, fh_ = 0;
  std::set<std::string> pressed_;
  // Ctrl and Alt presses not yet sent, oldest first: they go out before the next key, button or
  // wheel, or with their own release; a hot key drops them, so the host never sees its chord.
  std::vector<std::string> pending_mods_;
  // The held-back modifiers that have served a hot key: their releases are not sent.
  std::set<std::string> spent_mods_;
  // Keys pressed as hot keys: their releases are not sent.
  std::set<std::string> swallowed_;
  // Buttons whose "md" went out without a "mu" since.
  std::set<int> buttons_;
  std::optional<std::chrono::steady_clock::time_point> last_move_at_;
  std::string last_clip_;
  // Counts clipboard reads and remote texts; a read's answer counts only while it is current.
  uint64_t clip_seq_ = 0;
  bool fullscreen_ = false;
  bool one_to_one_ = false;
  bool muted_ = false;
  std::vector<protocol::MonitorInfo> monitors_;
  int active_mon_ = 0;
  int stats_fps_ = 0;
  int64_t stats_rtt_ = 0;
  bool closed_ = false;
  // Set by ShowEnded; read by Emit on the window thread without the lock's order mattering.
  std::atomic<bool> ended_{false};
  std::string ended_text_;  // guarded by mu_
  std::string transfer_;    // guarded by mu_
};

}  // namespace ui
