#include "hub.h"

#include "base/log.h"
#include "secrets.h"

namespace server {
namespace {

using protocol::WSMessage;

// Texts the viewer shows when a session ends or cannot start (see README.md).
constexpr char kReasonHostGone[] = "호스트 연결이 끊어졌습니다.";
constexpr char kReasonHostClosed[] = "호스트가 세션을 종료했습니다.";
constexpr char kReasonReplaced[] = "호스트가 다른 곳에서 다시 시작되었습니다.";
constexpr char kReasonDeleted[] = "기기가 삭제되었습니다.";
constexpr char kReasonRotated[] = "기기 토큰이 재발급되었습니다.";
constexpr char kReasonShutdown[] = "서버가 종료되었습니다.";
constexpr char kReasonViewerBye[] = "viewer ended the session";
constexpr char kReasonViewerGone[] = "viewer disconnected";

WSMessage Msg(std::string type) {
  WSMessage m;
  m.Type = std::move(type);
  return m;
}

}  // namespace

protocol::DeviceInfo ToDeviceInfo(const Device& d, bool online) {
  protocol::DeviceInfo info;
  info.ID = d.id;
  info.Name = d.name;
  info.Hostname = d.hostname;
  info.OS = d.os;
  info.Screen = d.screen;
  info.Online = online;
  if (d.last_seen != 0) info.LastSeen = protocol::Timestamp::FromUnixNanos(d.last_seen);
  return info;
}

Hub::Hub(Store& store, Accounts& accounts, Clock clock)
    : store_(store), accounts_(accounts), clock_(std::move(clock)) {}

uint64_t Hub::Open(std::shared_ptr<Peer> peer, const PeerInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t id = next_id_++;
  Conn c;
  c.peer = std::move(peer);
  c.info = info;
  conns_[id] = std::move(c);
  return id;
}

size_t Hub::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

void Hub::SendLocked(uint64_t id, const WSMessage& m) {
  auto it = conns_.find(id);
  if (it != conns_.end()) it->second.peer->Send(protocol::Encode(m));
}

void Hub::SendErrorLocked(uint64_t id, const std::string& code, const std::string& message) {
  WSMessage m = Msg("error");
  m.Code = code;
  m.Message = message;
  SendLocked(id, m);
}

void Hub::RejectLocked(uint64_t id, const std::string& code, const std::string& message) {
  SendErrorLocked(id, code, message);
  auto it = conns_.find(id);
  if (it != conns_.end()) it->second.peer->Close(code);
}

void Hub::Receive(uint64_t id, std::string_view text) {
  auto decoded = protocol::DecodeWSMessage(text);
  std::unique_lock<std::mutex> lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  if (!decoded.ok()) {
    // A text that is not a signaling message ends the connection, as the clients do themselves.
    base::LogWarn("signaling message rejected",
                  {{"addr", c.info.address}, {"err", decoded.error()}});
    c.peer->Close("invalid message");
    return;
  }
  const WSMessage& m = *decoded;
  switch (c.role) {
    case Role::kNone:
      if (m.Type == "register") return HandleRegister(id, c, m, lock);
      if (m.Type == "hello") return HandleHello(id, c, m, lock);
      return RejectLocked(id, "unauthorized", "먼저 등록(register) 또는 인사(hello)가 필요합니다.");
    case Role::kHost:
      if (m.Type == "answer" || m.Type == "candidate" || m.Type == "session_closed") {
        return Relay(id, c, m);
      }
      return;  // anything else from a host is ignored
    case Role::kViewer:
      if (m.Type == "connect") return HandleConnect(id, c, m);
      if (m.Type == "offer" || m.Type == "candidate" || m.Type == "bye") return Relay(id, c, m);
      return;
  }
}

void Hub::HandleRegister(uint64_t id, Conn&, const WSMessage& m,
                         std::unique_lock<std::mutex>& lock) {
  // The connection entry may move while the lock is released; it is looked up again after.
  lock.unlock();
  auto device = m.Token.empty() ? base::Result<std::optional<Device>>(std::optional<Device>())
                                : store_.DeviceByTokenHash(TokenHash(m.Token));
  lock.lock();
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.role != Role::kNone) return;
  if (!device.ok()) {
    base::LogError("look up device token", {{"err", device.error()}});
    return RejectLocked(id, "internal", "서버 오류가 발생했습니다.");
  }
  if (!device->has_value() || (!m.DeviceID.empty() && m.DeviceID != (*device)->id)) {
    base::LogInfo("host registration rejected",
                  {{"addr", it->second.info.address}, {"device_id", m.DeviceID}});
    return RejectLocked(id, "unauthorized", "기기 인증에 실패했습니다.");
  }
  const Device& d = **device;
  if (auto old = hosts_.find(d.id); old != hosts_.end() && old->second != id) {
    uint64_t old_id = old->second;
    base::LogInfo("host replaced", {{"device_id", d.id}});
    DetachHostLocked(old_id, kReasonReplaced);
    RejectLocked(old_id, "replaced", "같은 기기의 다른 호스트가 등록되었습니다.");
  }
  Conn& me = it->second;
  me.role = Role::kHost;
  me.user_id = d.user_id;
  me.device_id = d.id;
  hosts_[d.id] = id;
  if (auto err = store_.UpdateDeviceHost(d.id, m.Hostname, m.OS, m.Screen, clock_())) {
    base::LogError("update device", {{"device_id", d.id}, {"err", err}});
  }
  SendLocked(id, Msg("registered"));
  base::LogInfo("host registered", {{"device_id", d.id}, {"addr", me.info.address}});
  BroadcastDevicesLocked(d.user_id);
}

void Hub::HandleHello(uint64_t id, Conn& c, const WSMessage& m,
                      std::unique_lock<std::mutex>& lock) {
  const std::string bearer = c.info.bearer_token;
  // Both the header and the message carry the session token; when both are given they must
  // agree.
  if (!bearer.empty() && !m.Token.empty() && bearer != m.Token) {
    return RejectLocked(id, "unauthorized", "세션이 만료되었습니다.");
  }
  const std::string token = m.Token.empty() ? bearer : m.Token;
  lock.unlock();
  auto user = accounts_.Authenticate(token);
  lock.lock();
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.role != Role::kNone) return;
  if (!user.ok()) {
    base::LogError("check session token", {{"err", user.error()}});
    return RejectLocked(id, "internal", "서버 오류가 발생했습니다.");
  }
  if (!user->has_value()) {
    base::LogInfo("viewer rejected", {{"addr", it->second.info.address}});
    return RejectLocked(id, "unauthorized", "세션이 만료되었습니다.");
  }
  Conn& me = it->second;
  me.role = Role::kViewer;
  me.user_id = (*user)->id;
  me.login_hash = TokenHash(token);
  viewers_[me.user_id].insert(id);
  SendLocked(id, Msg("hello_ok"));
  auto list = DevicesLocked(me.user_id);
  if (!list.ok()) {
    base::LogError("list devices", {{"err", list.error()}});
    return;
  }
  WSMessage devices = Msg("devices");
  devices.Devices = std::move(*list);
  SendLocked(id, devices);
}

void Hub::HandleConnect(uint64_t id, Conn& c, const WSMessage& m) {
  auto device = m.DeviceID.empty() ? base::Result<std::optional<Device>>(std::optional<Device>())
                                   : store_.DeviceByID(m.DeviceID);
  if (!device.ok()) {
    base::LogError("look up device", {{"err", device.error()}});
    return SendErrorLocked(id, "internal", "서버 오류가 발생했습니다.");
  }
  // A device of another account answers exactly like one that does not exist.
  if (!device->has_value() || (*device)->user_id != c.user_id) {
    return SendErrorLocked(id, "not_found", "기기를 찾을 수 없습니다.");
  }
  const Device& d = **device;
  auto host = hosts_.find(d.id);
  if (host == hosts_.end()) {
    return SendErrorLocked(id, "device_offline", "기기가 오프라인 상태입니다.");
  }
  auto sid = NewID();
  if (!sid.ok()) {
    base::LogError("session id", {{"err", sid.error()}});
    return SendErrorLocked(id, "internal", "서버 오류가 발생했습니다.");
  }
  const std::string session_id = *sid;
  sessions_[session_id] = Session{c.user_id, d.id, host->second, id, false};
  c.sessions.insert(session_id);
  conns_[host->second].sessions.insert(session_id);
  if (auto err = store_.StartSession({session_id, c.user_id, d.id, d.name, clock_(), {}, ""})) {
    base::LogError("record session", {{"session", session_id}, {"err", err}});
  }
  base::LogInfo("session requested", {{"session", session_id}, {"device_id", d.id}});
  WSMessage vc = Msg("viewer_connected");
  vc.SessionID = session_id;
  // "connected" goes to the viewer only once the host has its "viewer_connected", so the host
  // knows the session before the viewer's offer can reach it.
  std::weak_ptr<Hub> weak = weak_from_this();
  conns_[host->second].peer->Send(protocol::Encode(vc), [weak, session_id](bool written) {
    if (auto self = weak.lock()) self->HostDelivered(session_id, written);
  });
}

void Hub::HostDelivered(const std::string& session_id, bool written) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || it->second.connected) return;
  if (!written) return;  // the host's connection ended; its close ends the session
  it->second.connected = true;
  WSMessage m = Msg("connected");
  m.SessionID = session_id;
  m.DeviceID = it->second.device_id;
  SendLocked(it->second.viewer, m);
}

void Hub::Relay(uint64_t id, Conn& c, const WSMessage& m) {
  auto it = sessions_.find(m.SessionID);
  // Only the two ends of a session may speak in it; anyone else learns nothing about it.
  const bool is_host = it != sessions_.end() && it->second.host == id;
  const bool is_viewer = it != sessions_.end() && it->second.viewer == id;
  if (!(c.role == Role::kHost ? is_host : is_viewer)) {
    base::LogWarn("relay refused", {{"type", m.Type}, {"session", m.SessionID}});
    return SendErrorLocked(id, "session_not_found", "세션을 찾을 수 없습니다.");
  }
  Session& s = it->second;
  if (m.Type == "bye") {
    return EndSessionLocked(m.SessionID, "session_closed", "", kReasonViewerBye);
  }
  if (m.Type == "session_closed") {
    const std::string reason = m.Reason.empty() ? kReasonHostClosed : m.Reason;
    return EndSessionLocked(m.SessionID, "", reason, "host: " + reason);
  }
  WSMessage out = Msg(m.Type);
  out.SessionID = m.SessionID;
  if (m.Type == "candidate") {
    if (!m.Candidate) return;  // nothing to pass on
    out.Candidate = m.Candidate;
  } else {  // "offer" from the viewer, "answer" from the host
    if (!m.SDP) return SendErrorLocked(id, "invalid_message", "sdp가 없습니다.");
    out.SDP = m.SDP;
  }
  SendLocked(is_host ? s.viewer : s.host, out);
}

void Hub::EndSessionLocked(const std::string& session_id, const std::string& host_type,
                           const std::string& viewer_reason, const std::string& history_reason) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  Session s = it->second;
  sessions_.erase(it);
  if (auto h = conns_.find(s.host); h != conns_.end()) h->second.sessions.erase(session_id);
  if (auto v = conns_.find(s.viewer); v != conns_.end()) v->second.sessions.erase(session_id);
  if (!host_type.empty()) {
    WSMessage m = Msg(host_type);
    m.SessionID = session_id;
    SendLocked(s.host, m);
  }
  if (!viewer_reason.empty()) {
    WSMessage m = Msg("closed");
    m.SessionID = session_id;
    m.Reason = viewer_reason;
    SendLocked(s.viewer, m);
  }
  if (auto err = store_.EndSession(session_id, clock_(), history_reason)) {
    base::LogError("record session end", {{"session", session_id}, {"err", err}});
  }
  base::LogInfo("session ended", {{"session", session_id}, {"reason", history_reason}});
}

void Hub::DetachHostLocked(uint64_t id, const std::string& reason) {
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.role != Role::kHost) return;
  Conn& c = it->second;
  const std::set<std::string> sessions = c.sessions;
  for (const auto& sid : sessions) EndSessionLocked(sid, "", reason, reason);
  if (auto h = hosts_.find(c.device_id); h != hosts_.end() && h->second == id) {
    hosts_.erase(h);
    if (auto err = store_.TouchDevice(c.device_id, clock_())) {
      base::LogError("update device", {{"device_id", c.device_id}, {"err", err}});
    }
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
    EndSessionLocked(sid, "viewer_disconnected", "", kReasonViewerGone);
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
  if (it->second.role == Role::kHost) {
    base::LogInfo("host disconnected", {{"device_id", it->second.device_id}});
    DetachHostLocked(id, kReasonHostGone);
  } else if (it->second.role == Role::kViewer) {
    DetachViewerLocked(id);
  }
  conns_.erase(id);
}

base::Result<std::vector<protocol::DeviceInfo>> Hub::DevicesLocked(const std::string& user_id) {
  auto list = store_.DevicesOf(user_id);
  if (!list.ok()) return list.error();
  std::vector<protocol::DeviceInfo> out;
  out.reserve(list->size());
  for (const Device& d : *list) out.push_back(ToDeviceInfo(d, hosts_.count(d.id) > 0));
  return out;
}

base::Result<std::vector<protocol::DeviceInfo>> Hub::Devices(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return DevicesLocked(user_id);
}

void Hub::BroadcastDevicesLocked(const std::string& user_id) {
  auto v = viewers_.find(user_id);
  if (v == viewers_.end() || v->second.empty()) return;
  auto list = DevicesLocked(user_id);
  if (!list.ok()) {
    base::LogError("list devices", {{"err", list.error()}});
    return;
  }
  WSMessage m = Msg("devices");
  m.Devices = std::move(*list);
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
    EndSessionLocked(sid, "session_closed", kReasonShutdown, "server shutdown");
  }
  for (auto& [id, c] : conns_) c.peer->Close("server shutdown");
}

}  // namespace server
