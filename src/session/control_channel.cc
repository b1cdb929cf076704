#include "session/control_channel.h"

#include <utility>
#include <vector>

#include "base/log.h"

namespace session {
namespace {

bool IsOpen(const std::shared_ptr<rtc::DataChannel>& dc) {
  return dc && dc->ReadyState() == rtc::DataChannelState::kOpen;
}

bool IsButton(int b) {
  return b == input::kButtonLeft || b == input::kButtonMiddle || b == input::kButtonRight;
}

}  // namespace

ControlChannel::ControlChannel(std::shared_ptr<input::Injector> inj,
                               std::function<clipboard::Backend*()> clipboard,
                               const SessionRegistry& sessions, MediaPump& media,
                               base::TaskRunner& tasks,
                               std::function<std::chrono::steady_clock::time_point()> now)
    : inj_(std::move(inj)),
      monitors_(dynamic_cast<input::MonitorController*>(inj_.get())),
      typer_(dynamic_cast<input::TextInjector*>(inj_.get())),
      clipboard_(std::move(clipboard)),
      sessions_(sessions),
      media_(media),
      tasks_(tasks),
      now_(std::move(now)) {}

ControlChannel::~ControlChannel() {
  Stop();
  Join();
}

void ControlChannel::HandleInput(const std::shared_ptr<PeerSession>& s, std::string_view raw) {
  base::Result<protocol::DCMessage> parsed = protocol::DecodeDCMessage(raw);
  if (!parsed.ok()) return;
  const protocol::DCMessage& m = *parsed;
  switch (m.type) {
    case protocol::DCType::kMouseMove:
      return inj_->MouseMove(m.x, m.y);
    case protocol::DCType::kMouseDown:
      inj_->MouseDown(m.button);
      if (s && IsButton(m.button)) s->held.PressButton(m.button);
      return;
    case protocol::DCType::kMouseUp:
      inj_->MouseUp(m.button);
      if (s) s->held.ReleaseButton(m.button);
      return;
    case protocol::DCType::kWheel:
      return inj_->Wheel(m.wheel);
    case protocol::DCType::kKeyDown:
      if (inj_->KeyDown(m.key) && s) s->held.PressKey(m.key);
      return;
    case protocol::DCType::kKeyUp:
      inj_->KeyUp(m.key);
      if (s) s->held.ReleaseKey(m.key);
      return;
    case protocol::DCType::kTypeText:
      return Type(s, m.text);
    case protocol::DCType::kClipboard:
      return SetClipboard(m.text);
    case protocol::DCType::kNetworkStats:
      return media_.HandleABR(m.sequence_gaps, m.rtt_ms);
    case protocol::DCType::kAudio:
      return media_.SetAudioEnabled(m.audio_on);
    case protocol::DCType::kSelectMonitor:
      return SelectMonitor(m.monitor);
    case protocol::DCType::kPing:
      return Ping(s, m.sent_at_ms);
    case protocol::DCType::kQuality:
      return Quality(s, m);
    default:
      return;  // a viewer has no business sending the others
  }
}

void ControlChannel::SetClipboard(const std::string& text) {
  if (text.empty()) return;
  // Stored first, so the watcher does not send the viewer's own text back to anybody.
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_clip_ = text;
  }
  if (clipboard_) {
    if (clipboard::Backend* backend = clipboard_()) clipboard::WriteText(*backend, text);
  }
}

void ControlChannel::Type(const std::shared_ptr<PeerSession>& s, const std::string& text) {
  if (text.empty() || typer_ == nullptr) return;
  TextBudget& budget = s ? s->text_budget : orphan_budget_;
  const std::string typed = budget.Take(text, now_ ? now_() : std::chrono::steady_clock::now());
  if (typed.size() < text.size()) {
    base::LogDebug("text over the budget dropped",
                   {{"session", s ? s->id : ""}, {"bytes", text.size() - typed.size()}});
  }
  if (!typed.empty()) typer_->TypeText(typed);
}

void ControlChannel::Quality(const std::shared_ptr<PeerSession>& s, const protocol::DCMessage& m) {
  media_.SetAdaptation(m.preset == "auto", m.bitrate_kbps);
  if (m.fps <= 0 || m.bitrate_kbps <= 0) return;
  if (!s) return media_.SetEncoderQuality(m.fps, m.bitrate_kbps);
  // Each choice restarts the encoder, which every viewer sees: one viewer's choices go through
  // its session's gate.
  base::Clock* clock = &tasks_.clock();
  const QualityGate::Decision d = s->quality_gate.Offer({m.fps, m.bitrate_kbps}, clock->Now());
  if (d.now) media_.SetEncoderQuality(d.now->fps, d.now->bitrate_kbps);
  if (!d.wake_at) return;
  // The runner stops before the media pump goes.
  tasks_.PostDelayed(*d.wake_at - clock->Now(),
                     [weak = std::weak_ptr<PeerSession>(s), media = &media_, clock] {
                       std::shared_ptr<PeerSession> s = weak.lock();
                       if (!s) return;
                       if (std::optional<QualityChoice> c = s->quality_gate.Due(clock->Now())) {
                         media->SetEncoderQuality(c->fps, c->bitrate_kbps);
                       }
                     });
}

void ControlChannel::ReleaseHeld(PeerSession& s) {
  HeldInput::Held held = s.held.TakeAll();
  if (held.keys.empty() && held.buttons.empty()) return;
  // What another viewer still holds stays down for that viewer.
  const std::vector<std::shared_ptr<PeerSession>> others = sessions_.All();
  auto held_elsewhere = [&](auto&& holds) {
    for (const std::shared_ptr<PeerSession>& o : others) {
      if (o.get() != &s && holds(o->held)) return true;
    }
    return false;
  };
  int keys = 0, buttons = 0;
  for (auto it = held.buttons.rbegin(); it != held.buttons.rend(); ++it) {
    if (held_elsewhere([b = *it](const HeldInput& h) { return h.HoldsButton(b); })) continue;
    inj_->MouseUp(*it);
    ++buttons;
  }
  // The last key pressed goes first, so the modifiers come up after the keys they modify.
  for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) {
    if (held_elsewhere([&k = *it](const HeldInput& h) { return h.HoldsKey(k); })) continue;
    inj_->KeyUp(*it);
    ++keys;
  }
  if (keys + buttons == 0) return;
  base::LogInfo("released held input", {{"session", s.id}, {"keys", keys}, {"buttons", buttons}});
}

void ControlChannel::SendMonitors(const std::shared_ptr<rtc::DataChannel>& dc) {
  if (monitors_ == nullptr) return;
  protocol::DCMessage msg;
  msg.type = protocol::DCType::kMonitors;
  msg.monitors = monitors_->Monitors();
  msg.monitor = monitors_->ActiveMonitor();
  if (base::Error err = dc->SendText(protocol::Encode(msg))) {
    base::LogDebug("monitor list not sent", {{"err", err}});
  }
}

void ControlChannel::SelectMonitor(int index) {
  if (monitors_ == nullptr) return;
  auto [info, ok] = monitors_->SetMonitor(index);
  if (!ok) return;
  media_.CaptureMonitor(info);
  protocol::DCMessage msg;
  msg.type = protocol::DCType::kMonitors;
  msg.monitors = monitors_->Monitors();
  msg.monitor = info.index;
  Broadcast(msg);
}

void ControlChannel::Ping(const std::shared_ptr<PeerSession>& s, int64_t ts) {
  if (!s) return;
  std::shared_ptr<rtc::DataChannel> dc;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    dc = s->dc;
  }
  if (!IsOpen(dc)) return;
  protocol::DCMessage pong;
  pong.type = protocol::DCType::kPong;
  pong.sent_at_ms = ts;
  if (base::Error err = dc->SendText(protocol::Encode(pong))) {
    base::LogDebug("pong not sent", {{"err", err}});
  }
}

void ControlChannel::Broadcast(const protocol::DCMessage& msg) {
  const std::string text = protocol::Encode(msg);
  if (text.empty()) return;
  for (const std::shared_ptr<PeerSession>& s : sessions_.All()) {
    std::shared_ptr<rtc::DataChannel> dc;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      dc = s->dc;
    }
    if (!IsOpen(dc)) continue;
    if (base::Error err = dc->SendText(text))
      base::LogDebug("control message not sent", {{"err", err}});
  }
}

void ControlChannel::StartClipboardWatcher() {
  watcher_ = base::Thread([this] { ClipboardLoop(); });
}

void ControlChannel::Stop() { done_.Fire(); }

void ControlChannel::Join() {
  if (watcher_.Joinable()) watcher_.Join();
}

void ControlChannel::ClipboardLoop() {
  while (!done_.WaitFor(kClipboardPollInterval)) {
    if (sessions_.Empty()) continue;
    clipboard::Backend* backend = clipboard_ ? clipboard_() : nullptr;
    if (backend == nullptr) continue;
    auto [text, ok] = clipboard::ReadText(*backend);
    if (!ok || text.empty()) continue;
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (text != last_clip_) {
        last_clip_ = text;
        changed = true;
      }
    }
    if (!changed) continue;
    protocol::DCMessage msg;
    msg.type = protocol::DCType::kClipboard;
    msg.text = text;
    Broadcast(msg);
  }
}

}  // namespace session
