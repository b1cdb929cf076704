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
  const std::string& t = m.t;
  if (t == "mm") {
    inj->MouseMove(m.x, m.y);
  } else if (t == "md") {
    inj->MouseDown(m.b);
  } else if (t == "mu") {
    inj->MouseUp(m.b);
  } else if (t == "mw") {
    inj->Wheel(m.dy);
  } else if (t == "kd") {
    inj->KeyDown(m.k);
  } else if (t == "ku") {
    inj->KeyUp(m.k);
  } else if (t == "tx") {
    if (!m.text.empty() && typer != nullptr) typer->TypeText(m.text);
  } else if (t == "cb") {
    if (m.text.empty()) return;
    // Stored first, so the watcher does not send the viewer's own text back to anybody.
    {
      std::lock_guard<std::mutex> lock(mu);
      last_clip = m.text;
    }
    if (options.clipboard) {
      if (clipboard::Backend* backend = options.clipboard()) clipboard::WriteText(*backend, m.text);
    }
  } else if (t == "ns") {
    HandleABR(m.loss, m.rtt);
  } else if (t == "aud") {
    std::shared_ptr<capture::AudioSource> cap;
    {
      std::lock_guard<std::mutex> lock(mu);
      cap = audio_cap;
    }
    if (cap) cap->SetEnabled(m.enabled);
  } else if (t == "mon") {
    SelectMonitor(m.mon);
  } else if (t == "ping") {
    Ping(s, m.ts);
  } else if (t == "qual") {
    Quality(m);
  }
}

void Manager::Impl::SelectMonitor(int index) {
  if (monitors == nullptr) return;
  auto [info, ok] = monitors->SetMonitor(index);
  if (!ok) return;
  if (reconf != nullptr)
    reconf->SetMonitorRegion(info.index, info.x, info.y, info.width, info.height);
  protocol::DCMessage msg;
  msg.t = "mons";
  msg.monitors = monitors->Monitors();
  msg.mon = info.index;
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
  pong.t = "pong";
  pong.ts = ts;
  if (base::Error err = dc->SendText(protocol::Encode(pong))) {
    base::LogDebug("pong not sent", {{"err", err}});
  }
}

void Manager::Impl::Quality(const protocol::DCMessage& m) {
  {
    std::lock_guard<std::mutex> lock(mu);
    abr_auto = m.preset == "auto";
    if (m.bitrate > 0) base_bitrate = m.bitrate;
  }
  if (reconf != nullptr && m.fps > 0 && m.bitrate > 0) reconf->SetQuality(m.fps, m.bitrate);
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
  while (!done_event.WaitFor(kClipboardPollInterval)) {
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
      if (text != last_clip) {
        last_clip = text;
        changed = true;
      }
    }
    if (!changed) continue;
    protocol::DCMessage msg;
    msg.t = "cb";
    msg.text = text;
    BroadcastDC(msg);
  }
}

}  // namespace session
