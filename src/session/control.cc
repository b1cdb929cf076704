// The viewer's control messages on the "input" channel, messages to every viewer, and the host
// clipboard kept in step with the viewers.
#include "base/log.h"
#include "session/manager_impl.h"

namespace session {
namespace {

bool IsOpen(const std::shared_ptr<rtc::DataChannel>& dc) {
  return dc && dc->ReadyState() == rtc::DataChannelState::kOpen;
}

}  // namespace

void Manager::Impl::HandleInput(const std::shared_ptr<PeerSession>& s, std::string_view raw) {
  base::Result<protocol::DCMessage> parsed = protocol::DecodeDCMessage(raw);
  if (!parsed.ok()) return;
  const protocol::DCMessage& m = *parsed;
  const std::string& t = m.T;
  if (t == "mm") {
    inj->MouseMove(m.X, m.Y);
  } else if (t == "md") {
    inj->MouseDown(m.B);
  } else if (t == "mu") {
    inj->MouseUp(m.B);
  } else if (t == "mw") {
    inj->Wheel(m.Dy);
  } else if (t == "kd") {
    inj->KeyDown(m.K);
  } else if (t == "ku") {
    inj->KeyUp(m.K);
  } else if (t == "tx") {
    if (!m.Text.empty() && typer != nullptr) typer->TypeText(m.Text);
  } else if (t == "cb") {
    if (m.Text.empty()) return;
    // Stored first, so the watcher does not send the viewer's own text back to anybody.
    {
      std::lock_guard<std::mutex> lock(mu);
      lastClip = m.Text;
    }
    if (options.clipboard) {
      if (clipboard::Backend* backend = options.clipboard()) clipboard::WriteText(*backend, m.Text);
    }
  } else if (t == "ns") {
    HandleABR(m.Loss, m.RTT);
  } else if (t == "aud") {
    std::shared_ptr<capture::AudioSource> cap;
    {
      std::lock_guard<std::mutex> lock(mu);
      cap = audioCap;
    }
    if (cap) cap->SetEnabled(m.Enabled);
  } else if (t == "mon") {
    SelectMonitor(m.Mon);
  } else if (t == "ping") {
    Ping(s, m.TS);
  } else if (t == "qual") {
    Quality(m);
  }
}

void Manager::Impl::SelectMonitor(int index) {
  if (monitors == nullptr) return;
  auto [info, ok] = monitors->SetMonitor(index);
  if (!ok) return;
  if (reconf != nullptr) reconf->SetMonitorRegion(info.Index, info.X, info.Y, info.W, info.H);
  protocol::DCMessage msg;
  msg.T = "mons";
  msg.Monitors = monitors->Monitors();
  msg.Mon = info.Index;
  BroadcastDC(msg);
}

void Manager::Impl::Ping(const std::shared_ptr<PeerSession>& s, int64_t ts) {
  if (!s) return;
  std::shared_ptr<rtc::DataChannel> dc;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    dc = s->dc;
  }
  if (!IsOpen(dc)) return;
  protocol::DCMessage pong;
  pong.T = "pong";
  pong.TS = ts;
  if (base::Error err = dc->SendText(protocol::Encode(pong))) {
    base::LogDebug("pong not sent", {{"err", err}});
  }
}

void Manager::Impl::Quality(const protocol::DCMessage& m) {
  {
    std::lock_guard<std::mutex> lock(mu);
    abrAuto = m.Preset == "auto";
    if (m.Bitrate > 0) baseBitrate = m.Bitrate;
  }
  if (reconf != nullptr && m.FPS > 0 && m.Bitrate > 0) reconf->SetQuality(m.FPS, m.Bitrate);
}

void Manager::Impl::BroadcastDC(const protocol::DCMessage& msg) {
  const std::string text = protocol::Encode(msg);
  if (text.empty()) return;
  std::vector<std::shared_ptr<PeerSession>> all;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [id, s] : sessions) all.push_back(s);
  }
  for (const std::shared_ptr<PeerSession>& s : all) {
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

void Manager::Impl::ClipboardLoop() {
  while (!doneEvent.WaitFor(kClipboardPollInterval)) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (sessions.empty()) continue;
    }
    clipboard::Backend* backend = options.clipboard ? options.clipboard() : nullptr;
    if (backend == nullptr) continue;
    auto [text, ok] = clipboard::ReadText(*backend);
    if (!ok || text.empty()) continue;
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (text != lastClip) {
        lastClip = text;
        changed = true;
      }
    }
    if (!changed) continue;
    protocol::DCMessage msg;
    msg.T = "cb";
    msg.Text = text;
    BroadcastDC(msg);
  }
}

}  // namespace session
