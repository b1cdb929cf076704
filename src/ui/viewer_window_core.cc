#include "ui/viewer_window_core.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "input/keys.h"
#include "ui/viewer_window_layout.h"

namespace ui {
namespace {

constexpr int kVkA = 65;
constexpr int kVkM = 77;
constexpr int kVkQ = 81;
constexpr int kVkReturn = 13;
constexpr int kVkS = 83;
constexpr int kVkF4 = 115;
constexpr int kVkF11 = 122;

// The modifiers of the window's hot keys.
bool IsHotKeyModifier(const std::string& name) {
  return name == "ControlLeft" || name == "ControlRight" || name == "AltLeft" || name == "AltRight";
}

protocol::DCMessage KeyMessage(protocol::DCType type, const std::string& name) {
  protocol::DCMessage m;
  m.type = type;
  m.key = name;
  return m;
}

protocol::DCMessage ButtonMessage(protocol::DCType type, platform::SurfaceButton button) {
  protocol::DCMessage m;
  m.type = type;
  m.button = static_cast<int>(button);
  return m;
}

protocol::DCMessage MoveMessage(const NormPoint& p) {
  protocol::DCMessage m;
  m.type = protocol::DCType::kMouseMove;
  m.x = p.x;
  m.y = p.y;
  return m;
}

}  // namespace

std::shared_ptr<ViewerWindowCore> ViewerWindowCore::Open(const std::string& title,
                                                         ViewerHooks hooks,
                                                         const SurfaceFactory& make_surface,
                                                         Clock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  auto window =
      std::make_shared<ViewerWindowCore>(PrivateTag{}, std::move(hooks), std::move(clock));
  window->base_title_ = title;
  if (make_surface) window->surface_ = make_surface(title, window.get());
  if (window->surface_) {
    window->surface_->Show();
  } else {
    window->closed_ = true;  // nothing to show: every member does nothing
  }
  return window;
}

ViewerWindowCore::ViewerWindowCore(PrivateTag, ViewerHooks hooks, Clock clock)
    : hooks_(std::move(hooks)), clock_(std::move(clock)) {}

ViewerWindowCore::~ViewerWindowCore() {
  Close();
  surface_.reset();
}

platform::ViewerSurface* ViewerWindowCore::live() {
  std::lock_guard lock(mu_);
  return closed_ ? nullptr : surface_.get();
}

void ViewerWindowCore::UpdateFrame(const uint8_t* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  const size_t length = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    std::vector<uint8_t>& next = bufs_[1 - cur_];
    // Reused as long as the size stays; the two buffers swap roles instead of being copied.
    if (next.size() != length) std::vector<uint8_t>(length).swap(next);
    std::memcpy(next.data(), pixels, length);
    cur_ = 1 - cur_;
    fw_ = width;
    fh_ = height;
  }
  // Set before the window shows and kept until this object dies; Invalidate is thread-safe.
  surface_->Invalidate();
}

void ViewerWindowCore::SetTitle(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    base_title_ = text;
  }
  RefreshTitle();
}

void ViewerWindowCore::UpdateStats(int fps, int64_t rtt_ms) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    stats_fps_ = fps;
    stats_rtt_ = rtt_ms;
  }
  RefreshTitle();
}

void ViewerWindowCore::SetMonitors(const std::vector<protocol::MonitorInfo>& monitors, int active) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    monitors_ = monitors;
    active_mon_ = active;
  }
  RefreshTitle();
}

void ViewerWindowCore::ApplyRemoteClipboard(const std::string& text) {
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    last_clip_ = text;
    clip_seq_++;
  }
  surface_->WriteClipboard(text);
}

void ViewerWindowCore::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  surface_->Destroy();
}

std::set<std::string> ViewerWindowCore::PressedForTest() {
  std::lock_guard lock(mu_);
  return pressed_;
}

void ViewerWindowCore::Emit(const protocol::DCMessage& message) {
  if (ended_) return;  // the session is gone: nothing is meant for its host any more
  if (hooks_.on_input) hooks_.on_input(message);
}

void ViewerWindowCore::SetTransferStatus(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    transfer_ = text;
  }
  RefreshTitle();
}

void ViewerWindowCore::ShowEnded(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    ended_text_ = text;
    base_title_ = "Corvane — " + text;
  }
  ended_ = true;
  RefreshTitle();
  if (platform::ViewerSurface* surface = live()) surface->Invalidate();
}

void ViewerWindowCore::RefreshTitle() {
  platform::ViewerSurface* surface = live();
  if (surface == nullptr) return;
  TitleParts parts;
  {
    std::lock_guard lock(mu_);
    parts.base = base_title_;
    parts.fps = stats_fps_;
    parts.rtt_ms = stats_rtt_;
    parts.monitor_count = static_cast<int>(monitors_.size());
    parts.active_monitor = active_mon_;
    parts.one_to_one = one_to_one_;
    parts.muted = muted_;
    parts.transfer = transfer_;
  }
  surface->SetTitle(TitleText(parts));
}

void ViewerWindowCore::FlushPendingModifiers() {
  std::vector<std::string> mods;
  {
    std::lock_guard lock(mu_);
    mods.swap(pending_mods_);
    pressed_.insert(mods.begin(), mods.end());
    spent_mods_.clear();
  }
  for (const std::string& name : mods) Emit(KeyMessage(protocol::DCType::kKeyDown, name));
}

void ViewerWindowCore::ReleaseAllKeys() {
  std::set<std::string> held;
  std::set<int> buttons;
  {
    std::lock_guard lock(mu_);
    held.swap(pressed_);
    buttons.swap(buttons_);
    pending_mods_.clear();
    spent_mods_.clear();
    swallowed_.clear();
  }
  for (int b : buttons)
    Emit(ButtonMessage(protocol::DCType::kMouseUp, static_cast<platform::SurfaceButton>(b)));
  for (const std::string& name : held) Emit(KeyMessage(protocol::DCType::kKeyUp, name));
}

bool ViewerWindowCore::RunHotKey(const std::string& name, void (ViewerWindowCore::*command)()) {
  {
    std::lock_guard lock(mu_);
    // The chord's modifiers stay held back (another hot key may follow), and their releases
    // will send nothing.
    spent_mods_.insert(pending_mods_.begin(), pending_mods_.end());
    if (!name.empty()) swallowed_.insert(name);
  }
  (this->*command)();
  return true;
}

void ViewerWindowCore::SyncLocalClipboard() {
  if (!hooks_.on_clipboard_sync) return;
  platform::ViewerSurface* surface = live();
  if (surface == nullptr) return;
  uint64_t seq;
  {
    std::lock_guard lock(mu_);
    seq = ++clip_seq_;
  }
  surface->ReadClipboard([weak = weak_from_this(), seq](std::optional<std::string> text) {
    auto self = weak.lock();
    if (!self || !text || text->empty()) return;
    {
      std::lock_guard lock(self->mu_);
      // A read may be answered late: one overtaken by a newer read or by the host's text is
      // stale, and would send an old local text back over the host's.
      if (self->closed_ || seq != self->clip_seq_ || *text == self->last_clip_) return;
      self->last_clip_ = *text;
    }
    self->hooks_.on_clipboard_sync(*text);
  });
}

void ViewerWindowCore::ToggleFullscreen() {
  platform::ViewerSurface* surface = live();
  if (surface == nullptr) return;
  bool on;
  {
    std::lock_guard lock(mu_);
    fullscreen_ = !fullscreen_;
    on = fullscreen_;
  }
  surface->SetFullscreen(on);
}

void ViewerWindowCore::CycleMonitor() {
  int next;
  {
    std::lock_guard lock(mu_);
    if (monitors_.size() <= 1) return;
    const int count = static_cast<int>(monitors_.size());
    // An active index the host reported out of range still lands on a monitor.
    active_mon_ = ((active_mon_ + 1) % count + count) % count;
    next = active_mon_;
  }
  if (hooks_.on_select_monitor) hooks_.on_select_monitor(next);
  RefreshTitle();
}

void ViewerWindowCore::ToggleScale() {
  {
    std::lock_guard lock(mu_);
    one_to_one_ = !one_to_one_;
  }
  RefreshTitle();
  if (platform::ViewerSurface* surface = live()) surface->Invalidate();
}

void ViewerWindowCore::ToggleMute() {
  bool muted;
  {
    std::lock_guard lock(mu_);
    muted_ = !muted_;
    muted = muted_;
  }
  if (hooks_.on_toggle_mute) hooks_.on_toggle_mute(muted);
  RefreshTitle();
}

void ViewerWindowCore::OnPaint(int width, int height, platform::SurfacePainter& painter) {
  std::lock_guard lock(mu_);
  const std::vector<uint8_t>& frame = bufs_[cur_];
  if (!frame.empty() && fw_ > 0 && fh_ > 0) {
    const platform::SurfaceRect r = LetterboxRect(width, height, fw_, fh_, one_to_one_);
    for (const platform::SurfaceRect& bar : BarRects(width, height, r)) {
      painter.FillBackground(bar);
    }
    painter.DrawFrame(frame.data(), fw_, fh_, r);
    if (!ended_text_.empty()) painter.DrawPlaceholder(ended_text_);
  } else {
    painter.FillBackground({0, 0, width, height});
    painter.DrawPlaceholder(ended_text_.empty() ? kPlaceholder : ended_text_);
  }
}

bool ViewerWindowCore::OnKey(const platform::SurfaceKey& key) {
  auto keep = weak_from_this().lock();
  if (ended_) {
    if (key.system && key.virtual_key == kVkF4) return false;  // Alt+F4 still closes it
    if (key.down && key.virtual_key == kVkReturn && hooks_.on_reconnect) hooks_.on_reconnect();
    return true;
  }
  const std::string name = input::ScanToCode(key.scan, key.extended);
  if (!key.down) {
    bool send_press = false;
    {
      std::lock_guard lock(mu_);
      if (swallowed_.erase(name) > 0) return true;
      auto pending = std::find(pending_mods_.begin(), pending_mods_.end(), name);
      if (pending != pending_mods_.end()) {
        // A modifier tapped alone still reaches the host, as a press and its release; one that
        // served a hot key sends neither.
        pending_mods_.erase(pending);
        if (spent_mods_.erase(name) > 0) return true;
        send_press = true;
      }
    }
    if (name.empty()) return false;
    {
      std::lock_guard lock(mu_);
      pressed_.erase(name);
    }
    if (send_press) Emit(KeyMessage(protocol::DCType::kKeyDown, name));
    Emit(KeyMessage(protocol::DCType::kKeyUp, name));
    return true;
  }
  if (key.system && key.virtual_key == kVkF4) return false;  // Alt+F4 stays local
  if (key.virtual_key == kVkF11) return RunHotKey(name, &ViewerWindowCore::ToggleFullscreen);
  if (key.virtual_key == kVkA || key.virtual_key == kVkM || key.virtual_key == kVkS ||
      key.virtual_key == kVkQ) {
    bool chord;
    {
      std::lock_guard lock(mu_);
      auto held = [&](const char* n) {
        return pressed_.contains(n) ||
               std::find(pending_mods_.begin(), pending_mods_.end(), n) != pending_mods_.end();
      };
      chord =
          (held("ControlLeft") || held("ControlRight")) && (held("AltLeft") || held("AltRight"));
    }
    if (chord) {
      if (key.virtual_key == kVkA) return RunHotKey(name, &ViewerWindowCore::ToggleMute);
      if (key.virtual_key == kVkM) return RunHotKey(name, &ViewerWindowCore::CycleMonitor);
      // Closes the window where no window manager offers a way (a bare X server).
      if (key.virtual_key == kVkQ) return RunHotKey(name, &ViewerWindowCore::OnCloseRequest);
      return RunHotKey(name, &ViewerWindowCore::ToggleScale);
    }
  }
  if (name.empty()) return false;
  if (IsHotKeyModifier(name)) {
    std::lock_guard lock(mu_);
    // Already sent (it repeats): "kd" again, as for any held key.
    if (!pressed_.contains(name)) {
      if (std::find(pending_mods_.begin(), pending_mods_.end(), name) == pending_mods_.end())
        pending_mods_.push_back(name);
      return true;
    }
  } else {
    FlushPendingModifiers();
  }
  {
    std::lock_guard lock(mu_);
    pressed_.insert(name);
  }
  Emit(KeyMessage(protocol::DCType::kKeyDown, name));
  return true;
}

bool ViewerWindowCore::OnCharacter(char32_t ch) {
  // Plain ASCII went out as its keys' "kd" and "ku" already.
  if (ch <= 127) return false;
  auto keep = weak_from_this().lock();
  protocol::DCMessage m;
  m.type = protocol::DCType::kTypeText;
  base::AppendUtf8(m.text, ch);
  Emit(m);
  return true;
}

void ViewerWindowCore::OnPointerMove(int x, int y) {
  int cw = 0, ch = 0;
  surface_->ClientSize(&cw, &ch);
  std::optional<NormPoint> point;
  {
    std::lock_guard lock(mu_);
    const auto now = clock_();
    if (last_move_at_ && now - *last_move_at_ < kMoveInterval) return;
    last_move_at_ = now;
    point = ToNormCoords(x, y, LetterboxRect(cw, ch, fw_, fh_, one_to_one_));
  }
  auto keep = weak_from_this().lock();
  if (point) Emit(MoveMessage(*point));
}

void ViewerWindowCore::OnButton(platform::SurfaceButton button, bool down, int x, int y) {
  auto keep = weak_from_this().lock();
  const int b = static_cast<int>(button);
  if (!down) {
    {
      std::lock_guard lock(mu_);
      // A press outside the picture went nowhere, so neither does its release.
      if (buttons_.erase(b) == 0) return;
    }
    Emit(ButtonMessage(protocol::DCType::kMouseUp, button));
    return;
  }
  int cw = 0, ch = 0;
  surface_->ClientSize(&cw, &ch);
  std::optional<NormPoint> point;
  {
    std::lock_guard lock(mu_);
    point = ToNormCoords(x, y, LetterboxRect(cw, ch, fw_, fh_, one_to_one_));
    // On the bars a click only focuses the window: the host would press wherever its pointer
    // last was.
    if (!point) return;
    buttons_.insert(b);
  }
  FlushPendingModifiers();
  // Buttons carry no position: the host presses where this "mm" puts the pointer.
  Emit(MoveMessage(*point));
  Emit(ButtonMessage(protocol::DCType::kMouseDown, button));
}

void ViewerWindowCore::OnWheel(int delta) {
  auto keep = weak_from_this().lock();
  FlushPendingModifiers();
  protocol::DCMessage m;
  m.type = protocol::DCType::kWheel;
  m.wheel = -delta;
  Emit(m);
}

void ViewerWindowCore::OnFocus(bool gained) {
  auto keep = weak_from_this().lock();
  if (gained) {
    SyncLocalClipboard();
  } else {
    ReleaseAllKeys();
  }
}

void ViewerWindowCore::OnDropFiles(const std::vector<std::string>& paths) {
  if (paths.empty() || !hooks_.on_drop_files) return;
  auto keep = weak_from_this().lock();
  hooks_.on_drop_files(paths);
}

void ViewerWindowCore::OnCloseRequest() {
  auto keep = weak_from_this().lock();
  ReleaseAllKeys();
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (hooks_.on_close) hooks_.on_close();
  surface_->Destroy();
}

void ViewerWindowCore::OnDestroyed() {
  std::lock_guard lock(mu_);
  closed_ = true;  // frames are no longer taken; Close has nothing left to destroy
}

}  // namespace ui
