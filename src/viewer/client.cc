#include "viewer/client.h"

#include "base/log.h"
#include "base/thread.h"
#include "viewer/client_impl.h"

namespace viewer {

Client::Client(Callbacks cb, ClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(cb), std::move(options))) {}

Client::~Client() { impl_->Shutdown(); }

base::Error Client::Start(const config::ClientConfig& cfg) {
  impl_->Stop();
  auto urls = config::NormalizeServerURL(cfg.server_url);
  if (!urls.ok()) return urls.error();
  if (cfg.session_token.empty()) return base::Error::New("missing session token");
  auto stop = std::make_shared<base::StopSignal>();
  auto done = std::make_shared<base::Completion>();
  base::Thread raced;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->cfg = cfg;
    impl_->cancel = stop;
    impl_->done = done;
    raced = std::move(impl_->loop);  // a loop that ended by itself and was never joined
    impl_->loop =
        base::Thread([impl = impl_, stop, done, url = urls->websocket_url,
                      token = cfg.session_token] { impl->RunLoop(stop, done, url, token); });
  }
  if (raced.Joinable()) raced.Join();
  return {};
}

void Client::Stop() { impl_->Stop(); }

void Client::Impl::Stop() {
  std::shared_ptr<base::StopSignal> c;
  std::shared_ptr<base::Completion> d;
  base::Thread t;
  {
    std::lock_guard<std::mutex> lock(mu);
    c = std::move(cancel);
    d = std::move(done);
    cancel.reset();
    done.reset();
    if (loop.Joinable() && !loop.IsCurrent()) t = std::move(loop);
  }
  if (c) {
    c->Fire();
    // Ends a blocked read at once.
    std::shared_ptr<net::WebSocket> conn;
    {
      std::lock_guard<std::mutex> lock(ws_mu);
      conn = ws;
    }
    if (conn) conn->Close();
  }
  if (!t.Joinable()) return;  // none running, or called on the loop itself: it ends by itself
  if (d) d->Wait();
  t.Join();
}

void Client::Impl::Shutdown() {
  Stop();
  base::Thread left;  // a loop that was stopped from its own thread and ends by itself
  {
    std::lock_guard<std::mutex> lock(mu);
    left = std::move(loop);
  }
  if (left.Joinable()) left.Join();
  worker.Stop();
  std::vector<Transfer> ts;
  std::vector<base::Thread> os;
  {
    std::lock_guard<std::mutex> lock(threads_mu);
    ts.swap(transfers);
    os.swap(orphans);
  }
  for (auto& t : ts) t.thread.Join();
  for (auto& t : os) t.Join();
}

void Client::Impl::RunLoop(std::shared_ptr<base::StopSignal> stop,
                           std::shared_ptr<base::Completion> finished, std::string url,
                           std::string token) {
  // The stack's one-time start (the first offer of a process is slow) is paid here, not when
  // the user is waiting for a picture.
  if (base::Error err = rtc::Initialize()) base::LogWarn("webrtc stack", {{"err", err}});
  for (;;) {
    base::Error err = RunOnce(stop, url, token);
    CloseActiveSession(kTextServerLost);
    if (stop->Fired()) break;
    if (err.Is(kUnauthorized)) {
      if (cb.on_unauthorized) cb.on_unauthorized();
      break;
    }
    base::LogWarn("viewer connection lost", {{"err", err}});
    if (cb.on_ws_state) cb.on_ws_state(false, kTextReconnecting);
    const base::Clock& clock = opt.clock ? *opt.clock : base::Clock::Real();
    if (clock.WaitFor(*stop, opt.retry_delay)) break;
  }
  CloseActiveSession("");
  finished->Fire();
}

void Client::Impl::SetWSKeepAlive(const std::shared_ptr<net::WebSocket>& conn) {
  const auto limit = opt.read_deadline;
  conn->SetReadDeadline(net::Clock::now() + limit);
  // The handler belongs to the connection and runs only while it lives; the client answers
  // the ping with its pong itself, serialised with message writes.
  net::WebSocket* c = conn.get();
  conn->SetPingHandler(
      [c, limit](std::string_view) { c->SetReadDeadline(net::Clock::now() + limit); });
}

base::Error Client::Impl::RunOnce(const std::shared_ptr<base::StopSignal>& stop,
                                  const std::string& url, const std::string& token) {
  net::DialOptions dial;
  dial.headers = {{"Authorization", "Bearer " + token}};
  dial.stop = stop;
  dial.handshake_timeout = opt.handshake_timeout;
  auto dialed = net::Dial(url, dial);
  if (!dialed.ok()) return dialed.error();
  std::shared_ptr<net::WebSocket> conn = std::move(*dialed);
  SetWSKeepAlive(conn);
  {
    std::lock_guard<std::mutex> lock(ws_mu);
    ws = conn;
  }
  base::Error result = [&]() -> base::Error {
    // A Stop that came during the dial found no connection to close.
    if (stop->Fired()) return net::kWSClosed;
    protocol::WSMessage hello;
    hello.type = protocol::WSType::kHello;
    hello.token = token;
    if (base::Error err = WSSend(hello)) return base::Error::Wrap("send hello", err);
    for (;;) {
      auto text = conn->ReadText();
      if (!text.ok()) return text.error();
      auto decoded = protocol::DecodeWSMessage(*text);
      if (!decoded.ok()) return base::Error::Wrap("decode message", decoded.error());
      if (base::Error err = Dispatch(*decoded)) return err;
    }
  }();
  {
    std::lock_guard<std::mutex> lock(ws_mu);
    if (ws == conn) ws.reset();
  }
  conn->Close();
  return result;
}

base::Error Client::Impl::Dispatch(const protocol::WSMessage& m) {
  using protocol::WSType;
  switch (m.type) {
    case WSType::kHelloOk:
      if (cb.on_ws_state) cb.on_ws_state(true, kTextServerConnected);
      break;
    case WSType::kDevices:
      if (cb.on_devices) cb.on_devices(m.devices);
      break;
    case WSType::kError: {
      if (m.code == "unauthorized") return base::Error::Annotate(kUnauthorized, m.message);
      bool was = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        was = pending.has_value();
        pending.reset();
      }
      if (was && cb.on_session_end) cb.on_session_end(m.message);
      break;
    }
    case WSType::kConnected:
      StartWebRTC(m.session_id, m.device_id);
      break;
    case WSType::kAnswer:
      HandleAnswer(m.session_id, m.sdp);
      break;
    case WSType::kCandidate:
      HandleCandidate(m.session_id, m.candidate);
      break;
    case WSType::kClosed:
      CloseActiveSession(m.reason);
      break;
    default:
      break;  // not for a viewer
  }
  return {};
}

base::Error Client::Impl::WSSend(const protocol::WSMessage& m) {
  std::shared_ptr<net::WebSocket> conn;
  {
    std::lock_guard<std::mutex> lock(ws_mu);
    conn = ws;
  }
  if (!conn) return base::Error::New(kTextNotConnected);
  // The connection serialises its writes (and its pongs) itself.
  return conn->WriteText(protocol::Encode(m), std::chrono::seconds(5));
}

void Client::Impl::SendBye(const std::string& sid) {
  protocol::WSMessage bye;
  bye.type = protocol::WSType::kBye;
  bye.session_id = sid;
  (void)WSSend(bye);
}

base::Error Client::Connect(const protocol::DeviceInfo& device) {
  Impl& d = *impl_;
  uint64_t g = 0;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.sess || d.pending || d.starting) return base::Error::New(kTextBusy);
    d.pending = device;
    g = ++d.gen;
  }
  if (d.cb.on_session_state) d.cb.on_session_state(kTextRequesting);
  protocol::WSMessage m;
  m.type = protocol::WSType::kConnect;
  m.device_id = device.id;
  if (base::Error err = d.WSSend(m)) {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.gen == g) d.pending.reset();
    return err;
  }
  std::weak_ptr<Impl> weak = impl_;
  d.worker.PostDelayed(d.opt.connect_timeout, [weak, g] {
    auto self = weak.lock();
    if (!self) return;
    bool expired = false;
    {
      std::lock_guard<std::mutex> lock(self->mu);
      if (self->gen == g && self->pending && !self->sess) {
        self->pending.reset();
        ++self->gen;
        expired = true;
      }
    }
    if (expired && self->cb.on_session_end) self->cb.on_session_end(kTextConnectTimeout);
  });
  return {};
}

void Client::Disconnect() {
  Impl& d = *impl_;
  std::shared_ptr<ActiveSession> s;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.pending.reset();
    d.starting = false;
    ++d.gen;
    s = std::move(d.sess);
    d.sess.reset();
  }
  if (!s) return;
  d.SendBye(s->id);
  d.CloseSession(*s);
}

void Client::SendInput(const protocol::DCMessage& message) { impl_->SendInput(message); }

void Client::SendClipboard(const std::string& text) {
  if (text.empty()) return;
  protocol::DCMessage m;
  m.type = protocol::DCType::kClipboard;
  m.text = text;
  impl_->SendInput(m);
}

void Client::SelectMonitor(int index) {
  protocol::DCMessage m;
  m.type = protocol::DCType::kSelectMonitor;
  m.monitor = index;
  impl_->SendInput(m);
}

void Client::SetAudioMuted(bool muted) {
  if (auto s = impl_->current()) {
    std::shared_ptr<AudioPlayer> a;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      a = s->audio;
    }
    if (a) a->SetMuted(muted);
  }
  protocol::DCMessage m;
  m.type = protocol::DCType::kAudio;
  m.audio_on = !muted;
  impl_->SendInput(m);
}

void Client::SendFile(const std::string& path) { impl_->SendFile(path); }

}  // namespace viewer
