#include "hub.h"

#include "base/log.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "protocol/json.h"
#include "secrets.h"

namespace server {
namespace {

using protocol::WSMessage;
using protocol::WSType;

// Texts the viewer shows when a session ends or cannot start (see README.md).
constexpr char kReasonHostGone[] = "호스트 연결이 끊어졌습니다.";
constexpr char kReasonHostClosed[] = "호스트가 세션을 종료했습니다.";
constexpr char kReasonReplaced[] = "호스트가 다른 곳에서 다시 시작되었습니다.";
constexpr char kReasonDeleted[] = "기기가 삭제되었습니다.";
constexpr char kReasonRotated[] = "기기 토큰이 재발급되었습니다.";
constexpr char kReasonShutdown[] = "서버가 종료되었습니다.";
constexpr char kReasonViewerBye[] = "viewer ended the session";
constexpr char kReasonViewerGone[] = "viewer disconnected";
constexpr char kInternal[] = "서버 오류가 발생했습니다.";
constexpr char kLoginExpired[] = "세션이 만료되었습니다.";

// What a host may say about itself is kept to these many bytes.
constexpr size_t kMaxHostname = 255;
constexpr size_t kMaxOS = 100;
constexpr size_t kMaxScreen = 32;
// A reason the host gives for ending a session, relayed and stored.
constexpr size_t kMaxReason = 200;
// Refused connections are logged at most once per interval.
constexpr int64_t kRefusedLogInterval = 10 * kSecond;

WSMessage Msg(WSType type) {
  WSMessage m;
  m.type = type;
  return m;
}

// An identifier the server issued (16 random bytes as hex) as it may appear in the log; anything
// else a client sent in its place could be a token pasted into the wrong field, and is not shown.
std::string IdForLog(const std::string& id) {
  if (id.size() != 32) return id.empty() ? "" : "(invalid)";
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "(invalid)";
  }
  return id;
}

}  // namespace

protocol::DeviceInfo ToDeviceInfo(const Device& d, bool online) {
  protocol::DeviceInfo info;
  info.id = d.id;
  info.name = d.name;
  info.hostname = d.hostname;
  info.os = d.os;
  info.screen = d.screen;
  info.online = online;
  if (d.last_seen != 0) info.last_seen = protocol::Timestamp::FromUnixNanos(d.last_seen);
  return info;
}

Hub::Hub(Store& store, Accounts& accounts, Clock clock, HubOptions options)
    : store_(store),
      accounts_(accounts),
      clock_(std::move(clock)),
      options_(options),
      workers_(options.worker_threads),
      storage_(1) {
  sweeper_ = std::thread([this] {
    while (!stop_.WaitFor(options_.sweep_interval)) Sweep();
  });
}

Hub::~Hub() { Close(); }

void Hub::Close() {
  std::call_once(closed_, [this] {
    stop_.Fire();
    if (sweeper_.joinable()) sweeper_.join();
    workers_.Stop();
    storage_.Stop();
  });
}

uint64_t Hub::Open(std::shared_ptr<Peer> peer, const PeerInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t id = next_id_++;
  Conn c;
  c.peer = std::move(peer);
  c.info = info;
  c.opened_at = clock_();
  int& pending = pending_[info.address];
  if (pending >= options_.max_pending_per_address) {
    // Too many connections of this address are waiting to authenticate: refused at once.
    c.pending = false;
    c.peer->Close("too many connections");
    ++refused_unlogged_;
    if (c.opened_at - refused_logged_at_ >= kRefusedLogInterval) {
      base::LogWarn("connections refused",
                    {{"reason", "too many unauthenticated"}, {"count", refused_unlogged_}});
      refused_logged_at_ = c.opened_at;
      refused_unlogged_ = 0;
    }
  } else {
    ++pending;
  }
  conns_[id] = std::move(c);
  return id;
}

size_t Hub::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

void Hub::NotPendingLocked(Conn& c) {
  if (!c.pending) return;
  c.pending = false;
  auto it = pending_.find(c.info.address);
  if (it != pending_.end() && --it->second <= 0) pending_.erase(it);
}

void Hub::SendLocked(uint64_t id, const WSMessage& m) {
  auto it = conns_.find(id);
  if (it != conns_.end()) it->second.peer->Send(protocol::Encode(m));
}

void Hub::SendErrorLocked(uint64_t id, const std::string& code, const std::string& message) {
  WSMessage m = Msg(WSType::kError);
  m.code = code;
  m.message = message;
  SendLocked(id, m);
}

void Hub::RejectLocked(uint64_t id, const std::string& code, const std::string& message) {
  SendErrorLocked(id, code, message);
  auto it = conns_.find(id);
  if (it != conns_.end()) it->second.peer->Close(code);
}

void Hub::Receive(uint64_t id, std::string_view text, std::function<void()> next) {
  auto decoded = protocol::DecodeWSMessage(text);
  std::unique_lock<std::mutex> lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) {
    lock.unlock();
    return next();
  }
  Conn& c = it->second;
  if (!decoded.ok()) {
    // A text that is not a signaling message ends the connection, as the clients do themselves.
    // The parser's message quotes the text, which may hold a token: only its size is logged.
    const bool json = !decoded.error().Is(protocol::kInvalidJSON);
    base::LogWarn("signaling message rejected",
                  {{"addr", c.info.address},
                   {"bytes", text.size()},
                   {"why", json ? "not a signaling message" : "not json"}});
    c.peer->Close("invalid message");
    lock.unlock();
    return next();
  }
  WSMessage& m = *decoded;
  auto later = [&](void (Hub::*step)(uint64_t, WSMessage, std::function<void()>)) {
    workers_.Post([this, step, id, m = std::move(m), next = std::move(next)]() mutable {
      (this->*step)(id, std::move(m), std::move(next));
    });
  };
  switch (c.role) {
    case Role::kNone:
      if (!c.pending) break;  // refused or detached: its close is on its way
      switch (m.type) {
        case WSType::kRegister:
          return later(&Hub::HandleRegister);
        case WSType::kHello:
          return later(&Hub::HandleHello);
        default:
          RejectLocked(id, "unauthorized", "먼저 등록(register) 또는 인사(hello)가 필요합니다.");
          break;
      }
      break;
    case Role::kHost:
      switch (m.type) {
        case WSType::kAnswer:
        case WSType::kCandidate:
        case WSType::kSessionClosed:
          Relay(id, c, m);
          break;
        default:
          break;  // anything else from a host is ignored
      }
      break;
    case Role::kViewer:
      switch (m.type) {
        case WSType::kConnect:
          if (RefuseConnectLocked(id, c)) break;
          return later(&Hub::HandleConnect);
        case WSType::kOffer:
        case WSType::kCandidate:
        case WSType::kBye:
          Relay(id, c, m);
          break;
        default:
          break;
      }
      break;
  }
  lock.unlock();
  next();
}

void Hub::HandleRegister(uint64_t id, WSMessage m, std::function<void()> next) {
  auto device = m.token.empty() ? base::Result<std::optional<Device>>(std::optional<Device>())
                                : store_.DeviceByTokenHash(TokenHash(m.token));
  const bool valid =
      device.ok() && device->has_value() && (m.device_id.empty() || m.device_id == (*device)->id);
  const std::string hostname(base::Utf8Prefix(m.hostname, kMaxHostname));
  const std::string os(base::Utf8Prefix(m.os, kMaxOS));
  const std::string screen(base::Utf8Prefix(m.screen, kMaxScreen));
  if (valid) {
    if (auto err = store_.UpdateDeviceHost((*device)->id, hostname, os, screen, clock_())) {
      base::LogError("update device", {{"device_id", (*device)->id}, {"err", err}});
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second.role != Role::kNone || !it->second.pending) {
      // gone, or refused meanwhile
    } else if (!device.ok()) {
      base::LogError("look up device token", {{"err", device.error()}});
      RejectLocked(id, "internal", kInternal);
    } else if (!valid) {
      base::LogInfo("host registration rejected",
                    {{"addr", it->second.info.address}, {"device_id", IdForLog(m.device_id)}});
      RejectLocked(id, "unauthorized", "기기 인증에 실패했습니다.");
    } else {
      const Device& d = **device;
      if (auto old = hosts_.find(d.id); old != hosts_.end() && old->second != id) {
        uint64_t old_id = old->second;
        base::LogInfo("host replaced", {{"device_id", d.id}});
        DetachHostLocked(old_id, kReasonReplaced);
        RejectLocked(old_id, "replaced", "같은 기기의 다른 호스트가 등록되었습니다.");
      }
      Conn& me = conns_[id];
      NotPendingLocked(me);
      me.role = Role::kHost;
      me.user_id = d.user_id;
      me.device_id = d.id;
      hosts_[d.id] = id;
      SendLocked(id, Msg(WSType::kRegistered));
      base::LogInfo("host registered", {{"device_id", d.id}, {"addr", me.info.address}});
      BroadcastDevicesLocked(d.user_id);
    }
  }
  next();
}

void Hub::HandleHello(uint64_t id, WSMessage m, std::function<void()> next) {
  std::string bearer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    if (it != conns_.end()) bearer = it->second.info.bearer_token;
  }
  // Both the header and the message carry the session token; when both are given they must
  // agree.
  const bool mismatch = !bearer.empty() && !m.token.empty() && bearer != m.token;
  const std::string token = m.token.empty() ? bearer : m.token;
  base::Result<std::optional<Login>> login = std::optional<Login>();
  if (!mismatch) login = accounts_.AuthenticateLogin(token);
  base::Result<std::vector<Device>> devices = std::vector<Device>();
  if (login.ok() && login->has_value()) devices = store_.DevicesOf((*login)->user.id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second.role != Role::kNone || !it->second.pending) {
      // gone, or refused meanwhile
    } else if (!login.ok()) {
      base::LogError("check session token", {{"err", login.error()}});
      RejectLocked(id, "internal", kInternal);
    } else if (!login->has_value()) {
      base::LogInfo("viewer rejected", {{"addr", it->second.info.address}});
      RejectLocked(id, "unauthorized", kLoginExpired);
    } else {
      Conn& me = it->second;
      NotPendingLocked(me);
      me.role = Role::kViewer;
      me.user_id = (*login)->user.id;
      me.login_hash = TokenHash(token);
      me.login_expires_at = (*login)->expires_at;
      me.connect_tokens = options_.connect_burst;
      me.connect_refilled_at = clock_();
      viewers_[me.user_id].insert(id);
      SendLocked(id, Msg(WSType::kHelloOk));
      if (devices.ok()) {
        WSMessage list = Msg(WSType::kDevices);
        list.devices = WithOnlineLocked(*devices);
        SendLocked(id, list);
      } else {
        base::LogError("list devices", {{"err", devices.error()}});
      }
    }
  }
  next();
}

bool Hub::RefuseConnectLocked(uint64_t id, Conn& c) {
  const int64_t now = clock_();
  if (options_.connect_interval > 0) {
    c.connect_tokens =
        std::min<double>(options_.connect_burst,
                         c.connect_tokens + static_cast<double>(now - c.connect_refilled_at) /
                                                static_cast<double>(options_.connect_interval));
  }
  c.connect_refilled_at = now;
  if (c.connect_tokens < 1) {
    SendErrorLocked(id, "rate_limited", "요청이 너무 많습니다. 잠시 후 다시 시도하세요.");
    return true;
  }
  c.connect_tokens -= 1;
  if (static_cast<int>(c.sessions.size()) >= options_.max_sessions_per_viewer) {
    SendErrorLocked(id, "too_many_sessions", "동시에 열 수 있는 세션 수를 넘었습니다.");
    return true;
  }
  return false;
}

void Hub::HandleConnect(uint64_t id, WSMessage m, std::function<void()> next) {
  auto device = m.device_id.empty() ? base::Result<std::optional<Device>>(std::optional<Device>())
                                    : store_.DeviceByID(m.device_id);
  auto sid = NewID();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    auto host = hosts_.end();
    if (it == conns_.end() || it->second.role != Role::kViewer) {
      // gone meanwhile
    } else if (!device.ok()) {
      base::LogError("look up device", {{"err", device.error()}});
      SendErrorLocked(id, "internal", kInternal);
    } else if (!device->has_value() || (*device)->user_id != it->second.user_id) {
      // A device of another account answers exactly like one that does not exist.
      SendErrorLocked(id, "not_found", "기기를 찾을 수 없습니다.");
    } else if ((host = hosts_.find((*device)->id)) == hosts_.end()) {
      SendErrorLocked(id, "device_offline", "기기가 오프라인 상태입니다.");
    } else if (static_cast<int>(it->second.sessions.size()) >= options_.max_sessions_per_viewer ||
               static_cast<int>(conns_[host->second].sessions.size()) >=
                   options_.max_sessions_per_device) {
      SendErrorLocked(id, "too_many_sessions", "동시에 열 수 있는 세션 수를 넘었습니다.");
    } else if (!sid.ok()) {
      base::LogError("session id", {{"err", sid.error()}});
      SendErrorLocked(id, "internal", kInternal);
    } else {
      Conn& c = it->second;
      const Device& d = **device;
      const std::string session_id = *sid;
      const uint64_t host_id = host->second;
      sessions_[session_id] = Session{c.user_id, d.id, host_id, id, false};
      c.sessions.insert(session_id);
      conns_[host_id].sessions.insert(session_id);
      SessionRecord record{session_id, c.user_id, d.id, d.name, clock_(), {}, ""};
      storage_.Post([this, record] {
        if (auto err = store_.StartSession(record)) {
          base::LogError("record session", {{"session", record.id}, {"err", err}});
        }
      });
      base::LogInfo("session requested", {{"session", session_id}, {"device_id", d.id}});
      WSMessage vc = Msg(WSType::kViewerConnected);
      vc.session_id = session_id;
      // Names the asking connection (an opaque number), so the host can cap each viewer's
      // sessions.
      vc.viewer_id = std::to_string(id);
      // "connected" goes to the viewer only once the host has its "viewer_connected", so the
      // host knows the session before the viewer's offer can reach it.
      std::weak_ptr<Hub> weak = weak_from_this();
      conns_[host_id].peer->Send(protocol::Encode(vc), [weak, session_id](bool written) {
        if (auto self = weak.lock()) self->HostDelivered(session_id, written);
      });
    }
  }
  next();
}

void Hub::HostDelivered(const std::string& session_id, bool written) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || it->second.connected) return;
  if (!written) return;  // the host's connection ended; its close ends the session
  it->second.connected = true;
  WSMessage m = Msg(WSType::kConnected);
  m.session_id = session_id;
  m.device_id = it->second.device_id;
  SendLocked(it->second.viewer, m);
}

void Hub::Relay(uint64_t id, Conn& c, const WSMessage& m) {
  auto it = sessions_.find(m.session_id);
  // Only the two ends of a session may speak in it; anyone else learns nothing about it.
  const bool is_host = it != sessions_.end() && it->second.host == id;
  const bool is_viewer = it != sessions_.end() && it->second.viewer == id;
  if (!(c.role == Role::kHost ? is_host : is_viewer)) {
    base::LogWarn("relay refused",
                  {{"type", protocol::Name(m.type)}, {"session", IdForLog(m.session_id)}});
    return SendErrorLocked(id, "session_not_found", "세션을 찾을 수 없습니다.");
  }
  Session& s = it->second;
  WSMessage out = Msg(m.type);
  out.session_id = m.session_id;
  switch (m.type) {
    case WSType::kBye:
      return EndSessionLocked(m.session_id, WSType::kSessionClosed, "", kReasonViewerBye);
    case WSType::kSessionClosed: {
      const std::string reason = m.reason.empty()
                                     ? kReasonHostClosed
                                     : std::string(base::Utf8Prefix(m.reason, kMaxReason));
      return EndSessionLocked(m.session_id, WSType::kUnknown, reason, "host: " + reason);
    }
    case WSType::kCandidate:
      if (!m.candidate) return;  // nothing to pass on
      out.candidate = m.candidate;
      break;
    default:  // an offer from the viewer, an answer from the host
      if (!m.sdp) return SendErrorLocked(id, "invalid_message", "sdp가 없습니다.");
      out.sdp = m.sdp;
      break;
  }
  SendLocked(is_host ? s.viewer : s.host, out);
}

void Hub::EndSessionLocked(const std::string& session_id, WSType host_type,
                           const std::string& viewer_reason, const std::string& history_reason) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  Session s = it->second;
  sessions_.erase(it);
  if (auto h = conns_.find(s.host); h != conns_.end()) h->second.sessions.erase(session_id);
  if (auto v = conns_.find(s.viewer); v != conns_.end()) v->second.sessions.erase(session_id);
  if (host_type != WSType::kUnknown) {
    WSMessage m = Msg(host_type);
    m.session_id = session_id;
    SendLocked(s.host, m);
  }
  if (!viewer_reason.empty()) {
    WSMessage m = Msg(WSType::kClosed);
    m.session_id = session_id;
    m.reason = viewer_reason;
    SendLocked(s.viewer, m);
  }
  storage_.Post([this, session_id, at = clock_(), history_reason] {
    if (auto err = store_.EndSession(session_id, at, history_reason)) {
      base::LogError("record session end", {{"session", session_id}, {"err", err}});
    }
  });
  base::LogInfo("session ended", {{"session", session_id}, {"reason", history_reason}});
}

void Hub::DetachHostLocked(uint64_t id, const std::string& reason) {
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.role != Role::kHost) return;
  Conn& c = it->second;
  const std::set<std::string> sessions = c.sessions;
  for (const auto& sid : sessions) EndSessionLocked(sid, WSType::kUnknown, reason, reason);
  if (auto h = hosts_.find(c.device_id); h != hosts_.end() && h->second == id) {
    hosts_.erase(h);
    storage_.Post([this, device_id = c.device_id, at = clock_()] {
      if (auto err = store_.TouchDevice(device_id, at)) {
        base::LogError("update device", {{"device_id", device_id}, {"err", err}});
      }
    });
  }
  const std::string user_id = c.user_id;
  c.role = Role::kNone;
  c.device_id.clear();
  c.user_id.clear();
  BroadcastDevicesLocked(user_id);
}

void Hub::DetachViewerLocked(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.role != Role::kViewer) return;
  Conn& c = it->second;
  const std::set<std::string> sessions = c.sessions;
  for (const auto& sid : sessions) {
    EndSessionLocked(sid, WSType::kViewerDisconnected, "", kReasonViewerGone);
  }
  if (auto v = viewers_.find(c.user_id); v != viewers_.end()) {
    v->second.erase(id);
    if (v->second.empty()) viewers_.erase(v);
  }
  c.role = Role::kNone;
  c.user_id.clear();
}

void Hub::Closed(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  NotPendingLocked(it->second);
  if (it->second.role == Role::kHost) {
    base::LogInfo("host disconnected", {{"device_id", it->second.device_id}});
    DetachHostLocked(id, kReasonHostGone);
  } else if (it->second.role == Role::kViewer) {
    DetachViewerLocked(id);
  }
  conns_.erase(id);
}

void Hub::Sweep() {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = clock_();
  std::vector<uint64_t> late, expired;
  for (auto& [id, c] : conns_) {
    if (c.pending && now - c.opened_at >= options_.auth_timeout) {
      late.push_back(id);
    } else if (c.role == Role::kViewer && c.login_expires_at <= now) {
      expired.push_back(id);
    }
  }
  for (uint64_t id : late) {
    Conn& c = conns_[id];
    NotPendingLocked(c);
    c.peer->Close("authentication timeout");
  }
  if (!late.empty()) {
    base::LogInfo("unauthenticated connections closed", {{"count", late.size()}});
  }
  for (uint64_t id : expired) {
    DetachViewerLocked(id);
    RejectLocked(id, "unauthorized", kLoginExpired);
  }
}

std::vector<protocol::DeviceInfo> Hub::WithOnlineLocked(const std::vector<Device>& devices) const {
  std::vector<protocol::DeviceInfo> out;
  out.reserve(devices.size());
  for (const Device& d : devices) out.push_back(ToDeviceInfo(d, hosts_.count(d.id) > 0));
  return out;
}

base::Result<std::vector<protocol::DeviceInfo>> Hub::Devices(const std::string& user_id) {
  auto list = store_.DevicesOf(user_id);
  if (!list.ok()) return list.error();
  std::lock_guard<std::mutex> lock(mu_);
  return WithOnlineLocked(*list);
}

void Hub::BroadcastDevicesLocked(const std::string& user_id) {
  auto v = viewers_.find(user_id);
  if (v == viewers_.end() || v->second.empty()) return;
  // One list on its way is enough: it is read after every change made so far.
  if (!broadcast_queued_.insert(user_id).second) return;
  storage_.Post([this, user_id] { SendDevices(user_id); });
}

void Hub::SendDevices(const std::string& user_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    broadcast_queued_.erase(user_id);
  }
  auto list = store_.DevicesOf(user_id);
  if (!list.ok()) {
    base::LogError("list devices", {{"err", list.error()}});
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto v = viewers_.find(user_id);
  if (v == viewers_.end()) return;
  WSMessage m = Msg(WSType::kDevices);
  m.devices = WithOnlineLocked(*list);
  const std::string text = protocol::Encode(m);
  for (uint64_t id : v->second) {
    if (auto c = conns_.find(id); c != conns_.end()) c->second.peer->Send(text);
  }
}

void Hub::DeviceAdded(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  BroadcastDevicesLocked(user_id);
}

void Hub::DeviceDeleted(const std::string& user_id, const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto h = hosts_.find(device_id); h != hosts_.end()) {
    uint64_t id = h->second;
    DetachHostLocked(id, kReasonDeleted);
    RejectLocked(id, "unauthorized", kReasonDeleted);
  }
  BroadcastDevicesLocked(user_id);
}

void Hub::DeviceTokenRotated(const std::string& user_id, const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto h = hosts_.find(device_id); h != hosts_.end()) {
    uint64_t id = h->second;
    DetachHostLocked(id, kReasonRotated);
    conns_[id].peer->Close("device token rotated");
  }
  BroadcastDevicesLocked(user_id);
}

void Hub::LoginEnded(const std::string& token_hash) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint64_t> ids;
  for (const auto& [id, c] : conns_) {
    if (c.role == Role::kViewer && c.login_hash == token_hash) ids.push_back(id);
  }
  for (uint64_t id : ids) {
    DetachViewerLocked(id);
    RejectLocked(id, "unauthorized", "로그아웃되었습니다.");
  }
}

void Hub::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  while (!sessions_.empty()) {
    const std::string sid = sessions_.begin()->first;
    EndSessionLocked(sid, WSType::kSessionClosed, kReasonShutdown, "server shutdown");
  }
  for (auto& [id, c] : conns_) c.peer->Close("server shutdown");
}

}  // namespace server
