#include "host/service.h"

#include <utility>

#include "api/client.h"
#include "base/log.h"
#include "base/log_throttle.h"
#include "host/conn_writer.h"
#include "host/hostname.h"
#include "host/ice_servers.h"
#include "host/session_workers.h"
#include "protocol/messages.h"

namespace host {

// One started instance: what Start built, its stop signal and the connection that stopping
// closes.
struct Service::instance {
  ServiceOptions options;
  std::function<void(bool online, const std::string& text)> on_status;
  std::function<void()> on_unauth;
  config::ClientConfig cfg;
  std::string ws_url;
  std::shared_ptr<input::Injector> inj;
  std::shared_ptr<capture::Encoder> enc;
  std::shared_ptr<capture::AudioSource> audio;
  std::unique_ptr<session::Manager> mgr;
  std::shared_ptr<ConnWriter> writer = std::make_shared<ConnWriter>();
  // Session messages run here, off the signaling read loop; stopped when a connection ends.
  SessionWorkers workers;
  int width = 0;
  int height = 0;
  base::LogThrottle server_errors;  // the server's "error" messages, throttled
  std::shared_ptr<base::StopSignal> stop = std::make_shared<base::StopSignal>();
  std::shared_ptr<base::Completion> done = std::make_shared<base::Completion>();

  std::mutex conn_mu;
  std::shared_ptr<net::WebSocket> watched;

  // The stop function: raises the signal and closes the connection, ending a blocked read.
  void RequestStop() {
    stop->Fire();
    std::shared_ptr<net::WebSocket> c;
    {
      std::lock_guard<std::mutex> lock(conn_mu);
      c = watched;
    }
    if (c) c->Close();
  }
  // False when the stop signal already fired.
  bool Watch(std::shared_ptr<net::WebSocket> c) {
    std::lock_guard<std::mutex> lock(conn_mu);
    if (stop->Fired()) return false;
    watched = std::move(c);
    return true;
  }
  void Unwatch() {
    std::lock_guard<std::mutex> lock(conn_mu);
    watched.reset();
  }
  void NotifyStatus(bool online, const std::string& text) const {
    if (on_status) on_status(online, text);
  }
};

Service::Service() : Service(ServiceOptions{}) {}

Service::Service(ServiceOptions options) : options_(std::move(options)) {}

Service::~Service() { Stop(); }

base::Error Service::Start(const config::ClientConfig& cfg) {
  Stop();
  auto urls = config::NormalizeServerURL(cfg.server_url);
  if (!urls.ok()) return urls.error();
  if (!cfg.HasDeviceCredentials()) return base::Error::New("missing device credentials");

  const Parts& parts = options_.parts;
  auto inj = parts.injector();
  if (!inj.ok()) return base::Error::Wrap("input injector", inj.error());
  auto inst = std::make_shared<instance>();
  inst->options = options_;
  inst->on_status = on_status;
  inst->on_unauth = on_unauth;
  inst->cfg = cfg;
  inst->ws_url = urls->websocket_url;
  inst->inj = std::move(*inj);
  const input::Size size = inst->inj->ScreenSize();
  inst->width = size.width;
  inst->height = size.height;

  inst->enc =
      parts.encoder(cfg.ffmpeg_path, cfg.framerate, cfg.bitrate_kbps, size.width, size.height);
  inst->audio = parts.audio(cfg.ffmpeg_path, cfg.audio_enabled);
  std::shared_ptr<ConnWriter> writer = inst->writer;
  auto mgr = parts.manager(
      inst->enc, inst->inj, [writer](const protocol::WSMessage& m) { writer->Send(m); },
      cfg.stun_url, cfg.framerate);
  if (!mgr.ok()) {
    inst->audio->Close();
    inst->enc->Close();
    return base::Error::Wrap("session manager", mgr.error());
  }
  inst->mgr = std::move(*mgr);
  inst->mgr->SetAudioCapturer(inst->audio);
  inst->mgr->SetICEServerProvider(
      NewICEServerProvider(api::Client::FromBaseURL(urls->base_url, cfg.device_token)));

  std::function<void()> raced;
  std::shared_ptr<base::Completion> raced_done;
  base::Thread raced_loop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Another Start may have finished in the meantime; its instance is stopped below.
    raced = std::move(cancel_);
    raced_done = std::move(done_);
    raced_loop = std::move(loop_);
    cancel_ = [inst] { inst->RequestStop(); };
    done_ = inst->done;
    loop_ = base::Thread([inst] { Run(inst); });
  }
  Finish(std::move(raced), std::move(raced_done), std::move(raced_loop));
  return base::Error();
}

void Service::Stop() {
  std::function<void()> stop_fn;
  std::shared_ptr<base::Completion> finished;
  base::Thread loop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_fn = std::move(cancel_);
    cancel_ = nullptr;
    finished = std::move(done_);
    done_ = nullptr;
    loop = std::move(loop_);
  }
  Finish(std::move(stop_fn), std::move(finished), std::move(loop));
}

void Service::Finish(std::function<void()> stop_fn, std::shared_ptr<base::Completion> finished,
                     base::Thread loop) {
  if (stop_fn) stop_fn();
  if (loop.IsCurrent()) {
    // Called from a report on the loop itself: it ends by itself once the report returns and
    // is joined by the process-wide joiner.
    loop.Join();
    return;
  }
  if (finished) finished->Wait();
  loop.Join();
}

void Service::Run(std::shared_ptr<instance> inst) {
  int width = inst->width, height = inst->height;
  if (inst->options.parts.warm_up) inst->options.parts.warm_up();
  for (;;) {
    const input::Size size = inst->inj->ScreenSize();
    if (size.width > 0 && size.height > 0) {
      width = size.width;
      height = size.height;
    }
    base::Error err = RunOnce(*inst, width, height);
    inst->workers.StopAll();
    inst->mgr->CloseAll();
    if (inst->stop->Fired()) break;
    if (err.Is(kCredentialsRejected)) {
      inst->NotifyStatus(false, kStatusUnauthorized);
      if (inst->on_unauth) inst->on_unauth();
      break;
    }
    if (err.Is(kReplaced)) {
      inst->NotifyStatus(false, kStatusReplaced);
      break;
    }
    if (err) {
      base::LogWarn("host connection lost", {{"err", err}});
      inst->NotifyStatus(false, kStatusReconnecting);
    }
    const base::Clock& clock = inst->options.clock ? *inst->options.clock : base::Clock::Real();
    if (clock.WaitFor(*inst->stop, inst->options.retry_delay)) break;
  }
  inst->NotifyStatus(false, "");
  inst->mgr->Close();
  inst->enc->Close();
  inst->audio->Close();
  inst->done->Fire();
}

namespace {

void SetWSKeepAlive(const std::shared_ptr<net::WebSocket>& conn, std::chrono::milliseconds limit) {
  conn->SetReadDeadline(net::Clock::now() + limit);
  // The handler belongs to the connection and runs only while it lives.
  net::WebSocket* c = conn.get();
  conn->SetPingHandler(
      [c, limit](std::string_view) { c->SetReadDeadline(net::Clock::now() + limit); });
}

// Acts on one message; an error ends the connection. Session messages are handed to the
// session's worker in arrival order.
base::Error HandleMessage(const protocol::WSMessage& m, Service::instance& inst,
                          const std::function<void(bool, const std::string&)>& report) {
  const std::string& sid = m.session_id;
  session::Manager* mgr = inst.mgr.get();  // outlives the workers, which stop first
  using protocol::WSType;
  switch (m.type) {
    case WSType::kError:
      if (m.code == "unauthorized") {
        return base::Error::Annotate(kCredentialsRejected, m.message);
      }
      if (m.code == "replaced") return base::Error::Annotate(kReplaced, m.message);
      // A server can send any number of these: throttled.
      inst.server_errors.Log(base::LogLevel::kWarn, "host server error", {{"message", m.message}});
      break;
    case WSType::kRegistered:
      base::LogInfo("host registered", {{"device_id", inst.cfg.device_id}});
      report(true, "");
      break;
    case WSType::kViewerConnected:
      inst.workers.Post(sid, [mgr, writer = inst.writer, sid, viewer = m.viewer_id] {
        if (base::Error err = mgr->NewSession(sid, viewer)) {
          base::LogError("new host session", {{"session", sid}, {"err", err}});
          protocol::WSMessage closed;
          closed.type = WSType::kSessionClosed;
          closed.session_id = sid;
          closed.reason = err.Text();
          writer->Send(closed);
        }
      });
      break;
    case WSType::kOffer:
      inst.workers.Post(sid, [mgr, sid, sdp = m.sdp] {
        base::Error err = sdp ? mgr->HandleOffer(sid, *sdp) : base::Error::New("offer without sdp");
        if (err) {
          base::LogError("handle offer", {{"session", sid}, {"err", err}});
          mgr->SessionEnded(sid, "offer failed");
        }
      });
      break;
    case WSType::kCandidate:
      if (m.candidate) {
        inst.workers.Post(sid, [mgr, sid, c = *m.candidate] { mgr->AddCandidate(sid, c); });
      }
      break;
    case WSType::kSessionClosed:
    case WSType::kViewerDisconnected:
      inst.workers.PostLast(sid, [mgr, sid] { mgr->CloseLocal(sid); });
      break;
    default:
      break;  // not for a host
  }
  return base::Error();
}

}  // namespace

base::Error Service::RunOnce(instance& inst, int width, int height) {
  net::DialOptions dial;
  dial.stop = inst.stop;
  dial.handshake_timeout = inst.options.handshake_timeout;
  auto dialed = net::Dial(inst.ws_url, dial);
  if (!dialed.ok()) return dialed.error();
  std::shared_ptr<net::WebSocket> conn = std::move(*dialed);
  SetWSKeepAlive(conn, inst.options.read_deadline);
  inst.writer->Set(conn);

  auto report = [&inst](bool online, const std::string& text) { inst.NotifyStatus(online, text); };
  base::Error result = [&]() -> base::Error {
    if (!inst.Watch(conn)) return net::kWSClosed;
    protocol::WSMessage reg;
    reg.type = protocol::WSType::kRegister;
    reg.token = inst.cfg.device_token;
    reg.device_id = inst.cfg.device_id;
    reg.hostname = HostnameOr(inst.options.hostname ? inst.options.hostname() : SystemHostname());
    reg.os = kOSName;
    reg.screen = std::to_string(width) + "x" + std::to_string(height);
    if (base::Error err = inst.writer->Write(reg)) return base::Error::Wrap("register", err);
    for (;;) {
      auto text = conn->ReadText();
      if (!text.ok()) return text.error();
      auto msg = protocol::DecodeWSMessage(*text);
      if (!msg.ok()) return base::Error::Wrap("decode message", msg.error());
      if (base::Error err = HandleMessage(*msg, inst, report)) {
        return err;
      }
    }
  }();

  inst.Unwatch();
  // Closed before it is detached, so that a write stuck on a dead connection ends first.
  conn->Close();
  inst.writer->Set(nullptr);
  return result;
}

}  // namespace host
