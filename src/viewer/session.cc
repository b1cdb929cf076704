// The viewer's WebRTC session: set-up on "connected", the answer and candidates, the handlers,
// the two track loops, the statistics loop, the control messages and the teardown.
#include <chrono>

#include "api/client.h"
#include "base/log.h"
#include "base/thread.h"
#include "viewer/client_impl.h"
#include "viewer/h264_depacketizer.h"

namespace viewer {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Format(const char* suffix, const std::string& name) { return name + suffix; }

}  // namespace

std::optional<int64_t> RTTFromPong(int64_t ts, int64_t now) {
  if (ts <= 0) return std::nullopt;
  const int64_t rtt = now - ts;
  if (rtt < 0 || rtt >= 60000) return std::nullopt;
  return rtt;
}

std::vector<rtc::ICEServer> FetchICEServers(const config::ClientConfig& cfg) {
  auto urls = config::NormalizeServerURL(cfg.server_url);
  if (urls.ok() && !cfg.session_token.empty()) {
    api::Client client = api::Client::FromBaseURL(urls->base_url, cfg.session_token);
    auto list = client.ListICEServers(net::Deadline::After(api::kDeadlineICE));
    if (list.ok() && !list->empty()) return rtc::ICEServersFromList(*list);
    if (!list.ok()) base::LogWarn("viewer ice servers", {{"err", list.error()}});
  }
  if (!cfg.stun_url.empty()) return {rtc::ICEServer{{cfg.stun_url}, "", ""}};
  return {};
}

bool ActiveSession::Spawn(std::function<void()> loop) {
  std::lock_guard<std::mutex> lock(mu);
  if (closed) return false;
  threads.emplace_back(std::move(loop));
  return true;
}

bool ActiveSession::StartStats(base::Clock* clock, std::chrono::milliseconds interval,
                               std::function<void()> tick) {
  auto runner = std::make_unique<base::TaskRunner>(clock);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (closed || stats) return false;  // the runner ends outside the lock
    runner->PostRepeating(interval, std::move(tick));
    stats = std::move(runner);
  }
  return true;
}

void ActiveSession::Close(const std::function<void(base::Thread)>& adopt) {
  std::shared_ptr<rtc::DataChannel> in, file;
  std::shared_ptr<rtc::PeerConnection> p;
  std::unique_ptr<Decoder> d;
  std::shared_ptr<AudioPlayer> a;
  std::vector<base::Thread> ts;
  std::unique_ptr<base::TaskRunner> st;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (closed) return;
    closed = true;
    st = std::move(stats);
    in = dc;
    file = file_dc;
    p = pc;
    d = std::move(dec);
    a = audio;
    ts.swap(threads);
  }
  // Waits for a tick under way, so that no statistics follow the close (from a tick itself it
  // only stops the ticks, and the runner's thread is handed off when st goes).
  if (st) st->Stop();
  if (file) file->Close();
  if (in) in->Close();
  if (p) p->Close();  // ends both track loops
  if (d) d->Close();
  if (a) a->Close();
  for (base::Thread& t : ts) {
    if (t.IsCurrent()) {
      adopt(std::move(t));
    } else {
      t.Join();
    }
  }
}

void Client::Impl::CloseSession(ActiveSession& s) {
  // Called synchronously inside close, while this client is alive.
  s.Close([this](base::Thread t) {
    std::lock_guard<std::mutex> lock(threads_mu);
    orphans.push_back(std::move(t));
  });
}

std::shared_ptr<ActiveSession> Client::Impl::current() {
  std::lock_guard<std::mutex> lock(mu);
  return sess;
}

void Client::Impl::CloseActiveSession(const std::string& reason) {
  std::shared_ptr<ActiveSession> s;
  bool setting_up = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    s = std::move(sess);
    sess.reset();
    pending.reset();
    setting_up = starting;
    starting = false;
    ++gen;  // a set-up on its way finds its session gone, and ends without a word
  }
  if (s) CloseSession(*s);
  // A session being set up ends here as a running one would.
  if ((s || setting_up) && !reason.empty() && cb.on_session_end) cb.on_session_end(reason);
}

void Client::Impl::CloseSessionLater(const std::weak_ptr<ActiveSession>& ws, std::string reason) {
  std::weak_ptr<Impl> weak = weak_from_this();
  worker.Post([weak, ws, reason = std::move(reason)] {
    auto self = weak.lock();
    auto s = ws.lock();
    if (self && s) self->CloseIfCurrent(s, reason);
  });
}

void Client::Impl::CloseIfCurrent(const std::shared_ptr<ActiveSession>& s,
                                  const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (sess != s) return;  // a session that already ended
    sess.reset();
    pending.reset();
  }
  CloseSession(*s);
  if (cb.on_session_end) cb.on_session_end(reason);
}

void Client::Impl::StartWebRTC(const std::string& sid, const std::string& device_id) {
  protocol::DeviceInfo device;
  uint64_t g = 0;
  config::ClientConfig c;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (!pending) {
      lock.unlock();
      SendBye(sid);
      return;
    }
    if (pending->id == device_id) {
      device = *pending;
    } else {
      device.id = device_id;
      device.screen = "1280x720";
    }
    pending.reset();
    starting = true;
    g = gen;
    c = cfg;
  }
  // The set-up waits on the network (the ICE servers' REST call) and on FFmpeg: on the worker,
  // so that the signaling loop goes on reading meanwhile.
  std::weak_ptr<Impl> weak = weak_from_this();
  worker.Post([weak, sid, device = std::move(device), g, c = std::move(c)] {
    if (auto self = weak.lock()) self->SetUpSession(sid, device, g, c);
  });
}

base::Error Client::Impl::BuildSession(ActiveSession& s, const config::ClientConfig& c) {
  const ScreenSize size = ParseScreen(s.device.screen);
  // Frames are counted from the moment the session record exists.
  auto on_frame = [count = s.frame_count, forward = cb.on_frame](const uint8_t* px, int w, int h) {
    count->fetch_add(1);
    if (forward) forward(px, w, h);
  };
  auto dec = StartDecoder(c.ffmpeg_path, size.width, size.height, on_frame);
  if (!dec.ok()) return base::Error::Wrap(kTextDecoderFailed, dec.error());
  s.dec = std::move(*dec);
  if (base::Error err = rtc::Initialize()) return base::Error::Wrap("webrtc stack", err);
  rtc::Configuration rc;
  rc.ice_servers = FetchICEServers(c);
  rc.local_addresses = opt.local_addresses;
  auto created = rtc::NewPeerConnection(rc);
  if (!created.ok()) return base::Error::Wrap("create peer connection", created.error());
  s.pc = *created;
  if (base::Error err = s.pc->AddReceiveOnlyTransceiver(rtc::MediaKind::kVideo)) {
    return base::Error::Wrap("add video transceiver", err);
  }
  (void)s.pc->AddReceiveOnlyTransceiver(rtc::MediaKind::kAudio);
  auto in = s.pc->CreateDataChannel("input");
  if (!in.ok()) return base::Error::Wrap("create input channel", in.error());
  s.dc = *in;
  auto file = s.pc->CreateDataChannel("file");
  if (file.ok()) {
    s.file_dc = *file;
  } else {
    base::LogWarn("viewer file channel", {{"err", file.error()}});
  }
  return {};
}

void Client::Impl::SetUpSession(const std::string& sid, const protocol::DeviceInfo& device,
                                uint64_t g, const config::ClientConfig& c) {
  auto s = std::make_shared<ActiveSession>();
  s->id = sid;
  s->device = device;
  base::Error err = BuildSession(*s, c);
  bool superseded = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    superseded = gen != g;  // and then starting belongs to whatever came since
    if (!superseded) starting = false;
    if (!err && !superseded) sess = s;
  }
  if (err || superseded) {
    // One clean-up for every way out: what was built closes, the server hears "bye".
    CloseSession(*s);
    SendBye(sid);
    if (err) base::LogError("start viewer webrtc", {{"err", err}});
    // A close or disconnect that came meanwhile has said all there is to say.
    if (err && !superseded && cb.on_session_end) cb.on_session_end(err.Text());
    return;
  }
  InstallHandlers(s);

  auto offer = s->pc->CreateOffer();
  if (!offer.ok()) return CloseIfCurrent(s, kTextOfferCreateFailed);
  if (base::Error e = s->pc->SetLocalDescription(rtc::SDPType::kOffer, *offer)) {
    return CloseIfCurrent(s, kTextOfferSetFailed);
  }
  protocol::WSMessage m;
  m.type = protocol::WSType::kOffer;
  m.session_id = sid;
  m.sdp = protocol::SessionDescription{"offer", *offer};
  if (base::Error e = WSSend(m)) return CloseIfCurrent(s, kTextOfferSendFailed);
  if (cb.on_session_state) cb.on_session_state(kTextNegotiating);
}

void Client::Impl::InstallHandlers(const std::shared_ptr<ActiveSession>& s) {
  std::weak_ptr<Impl> weak = weak_from_this();
  std::weak_ptr<ActiveSession> wsess = s;
  const std::string sid = s->id;
  const std::string name = s->device.name;

  if (s->file_dc) {
    s->file_dc->OnMessage([weak](const rtc::DataChannelMessage& msg) {
      auto self = weak.lock();
      if (!self || !msg.is_string) return;
      auto m = protocol::DecodeFileMessage(msg.data);
      if (!m.ok() || m->type != protocol::FileType::kAck) return;
      if (m->ok) {
        self->NotifyFile(kTextFileSent + m->saved_path, false);
      } else {
        self->NotifyFile(kTextFileFailed + m->error, true);
      }
    });
  }
  s->dc->OnMessage([weak, wsess](const rtc::DataChannelMessage& msg) {
    auto self = weak.lock();
    auto ss = wsess.lock();
    if (!self || !ss || !msg.is_string) return;
    auto m = protocol::DecodeDCMessage(msg.data);
    if (!m.ok()) return;
    switch (m->type) {
      case protocol::DCType::kClipboard:
        if (!m->text.empty() && self->cb.on_clipboard) self->cb.on_clipboard(m->text);
        break;
      case protocol::DCType::kMonitors:
        if (self->cb.on_monitors) self->cb.on_monitors(m->monitors, m->monitor);
        break;
      case protocol::DCType::kPong:
        if (auto rtt = RTTFromPong(m->sent_at_ms, NowUnixMillis())) ss->last_rtt_ms.store(*rtt);
        break;
      default:
        break;  // a host sends no others
    }
  });
  s->dc->OnOpen([weak, wsess, name] {
    auto self = weak.lock();
    auto ss = wsess.lock();
    if (!self || !ss) return;
    // The first interval starts before the state is reported.
    ss->StartStats(self->opt.clock, self->opt.stats_interval, [weak, wsess] {
      auto me = weak.lock();
      auto s = wsess.lock();
      if (me && s) me->StatsTick(*s);
    });
    if (self->cb.on_session_state) self->cb.on_session_state(Format(kTextControlReady, name));
  });
  s->pc->OnICECandidate([weak, sid](const rtc::ICECandidate& c) {
    auto self = weak.lock();
    if (!self) return;
    protocol::WSMessage m;
    m.type = protocol::WSType::kCandidate;
    m.session_id = sid;
    m.candidate = c;
    (void)self->WSSend(m);
  });
  std::weak_ptr<rtc::PeerConnection> wpc = s->pc;
  s->pc->OnConnectionStateChange([weak, wsess, wpc, sid, name](rtc::PeerConnectionState st) {
    auto self = weak.lock();
    if (!self) return;
    const std::string state(rtc::ToString(st));
    base::LogInfo("viewer pc state", {{"session", sid}, {"state", state}});
    switch (st) {
      case rtc::PeerConnectionState::kConnected:
        if (self->cb.on_session_state) self->cb.on_session_state(Format(kTextConnected, name));
        break;
      case rtc::PeerConnectionState::kDisconnected:
        self->worker.PostDelayed(self->opt.disconnected_timeout, [weak, wsess, wpc] {
          auto me = weak.lock();
          auto p = wpc.lock();
          if (!me || !p || p->ConnectionState() != rtc::PeerConnectionState::kDisconnected) return;
          me->CloseSessionLater(wsess, kTextDisconnectedTimeout);
        });
        break;
      case rtc::PeerConnectionState::kFailed:
      case rtc::PeerConnectionState::kClosed:
        self->CloseSessionLater(wsess, kTextSessionEnded + state + ")");
        break;
      default:
        break;
    }
  });
  s->pc->OnTrack([weak, wsess](std::shared_ptr<rtc::RemoteTrack> track) {
    auto self = weak.lock();
    auto ss = wsess.lock();
    if (!self || !ss) return;
    if (track->Kind() == rtc::MediaKind::kAudio) {
      ss->Spawn([self, wsess, track] { self->ReadAudio(wsess, track); });
    } else {
      ss->Spawn([self, wsess, track] { self->ReadVideo(wsess, track); });
    }
  });
}

void Client::Impl::ReadAudio(std::weak_ptr<ActiveSession> wsess,
                             std::shared_ptr<rtc::RemoteTrack> track) {
  config::ClientConfig c;
  {
    std::lock_guard<std::mutex> lock(mu);
    c = cfg;
  }
  auto started = StartAudioPlayer(c.ffmpeg_path);
  if (!started.ok()) {
    base::LogWarn("audio player unavailable", {{"err", started.error()}});
    return;
  }
  std::shared_ptr<AudioPlayer> player = std::move(*started);
  auto s = wsess.lock();
  if (!s) return player->Close();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) {
      player->Close();
      return;
    }
    s->audio = player;
  }
  s.reset();  // the loop does not keep its session alive
  for (;;) {
    auto packet = track->ReadRTP();
    if (!packet.ok()) return;
    const auto& p = packet->payload;
    if (player->WriteRTP(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()))) {
      return;
    }
  }
}

void Client::Impl::ReadVideo(std::weak_ptr<ActiveSession> wsess,
                             std::shared_ptr<rtc::RemoteTrack> track) {
  base::LogInfo("viewer video track", {{"codec", track->Codec().mime_type}});
  std::shared_ptr<rtc::PeerConnection> pc;
  Decoder* dec = nullptr;
  ActiveSession* raw = nullptr;
  {
    auto s = wsess.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) return;
    pc = s->pc;
    dec = s->dec.get();  // closed by the session's close only after this loop has ended
    raw = s.get();
  }
  // The session's close joins this loop before it lets go of the record.
  (void)pc->SendPictureLossIndication(track->SSRC());
  PLIPacer pli(Clock::now());
  SequenceWatch seq;
  H264Depacketizer depacketizer;
  std::string annexb;
  for (;;) {
    auto packet = track->ReadRTP();
    if (!packet.ok()) return;
    if (seq.Gap(packet->sequence_number)) {
      raw->loss_count.fetch_add(1);
      depacketizer.Reset();
      if (pli.Due(Clock::now())) (void)pc->SendPictureLossIndication(track->SSRC());
    }
    annexb.clear();
    if (!depacketizer.Push(packet->payload, &annexb)) continue;
    // Its last packet makes the picture whole: the decoder may show it now.
    if (packet->marker) depacketizer.EndAccessUnit(&annexb);
    if (annexb.empty()) continue;
    if (dec->Write(annexb)) {
      CloseSessionLater(wsess, kTextDecoderStopped);
      return;
    }
  }
}

void Client::Impl::StatsTick(ActiveSession& s) {
  std::shared_ptr<rtc::DataChannel> in;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    in = s.dc;
  }
  if (!in || in->ReadyState() != rtc::DataChannelState::kOpen) return;
  const int64_t frames = s.frame_count->exchange(0);
  const int64_t loss = s.loss_count.exchange(0);
  const int64_t rtt = s.last_rtt_ms.load();
  const int fps = FPSOf(frames, opt.stats_interval);
  if (cb.on_stats) cb.on_stats(fps, rtt);
  protocol::DCMessage ping;
  ping.type = protocol::DCType::kPing;
  ping.sent_at_ms = NowUnixMillis();
  (void)in->SendText(protocol::Encode(ping));
  protocol::DCMessage ns;
  ns.type = protocol::DCType::kNetworkStats;
  ns.sequence_gaps = static_cast<int>(loss);
  ns.rtt_ms = static_cast<int>(rtt);
  ns.fps = fps;
  (void)in->SendText(protocol::Encode(ns));
}

void Client::Impl::HandleAnswer(const std::string& sid,
                                const std::optional<protocol::SessionDescription>& d) {
  if (!d) return;
  auto s = current();
  if (!s || s->id != sid) return;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) return;
  }
  if (base::Error err = s->pc->SetRemoteDescription(rtc::SDPType::kAnswer, d->sdp)) {
    base::LogError("viewer set answer", {{"err", err}});
  }
}

void Client::Impl::HandleCandidate(const std::string& sid,
                                   const std::optional<rtc::ICECandidate>& c) {
  if (!c) return;
  auto s = current();
  if (!s || s->id != sid) return;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) return;
  }
  // The connection holds a candidate that comes before the answer until the answer is set.
  (void)s->pc->AddICECandidate(*c);
}

void Client::Impl::SendInput(const protocol::DCMessage& m) {
  auto s = current();
  if (!s) return;
  std::shared_ptr<rtc::DataChannel> in;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    in = s->dc;
  }
  if (!in || in->ReadyState() != rtc::DataChannelState::kOpen) return;
  (void)in->SendText(protocol::Encode(m));
}

}  // namespace viewer
