// The hub's sessions: a viewer's "connect" and its caps, the relay between the two ends of a
// session, and the ends of sessions and of the connections that held them.
#include "base/log.h"
#include "base/utf8.h"
#include "hub.h"
#include "hub_internal.h"
#include "texts.h"

namespace server {

using protocol::WSMessage;
using protocol::WSType;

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
    SendErrorLocked(id, "rate_limited", text::kTooManyRequests);
    return true;
  }
  c.connect_tokens -= 1;
  if (static_cast<int>(c.sessions.size()) >= options_.max_sessions_per_viewer) {
    SendErrorLocked(id, "too_many_sessions", text::kTooManySessions);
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
      SendErrorLocked(id, "internal", text::kInternal);
    } else if (!device->has_value() || (*device)->user_id != it->second.user_id) {
      // A device of another account answers exactly like one that does not exist.
      SendErrorLocked(id, "not_found", text::kDeviceNotFound);
    } else if ((host = hosts_.find((*device)->id)) == hosts_.end()) {
      SendErrorLocked(id, "device_offline", text::kDeviceOffline);
    } else if (static_cast<int>(it->second.sessions.size()) >= options_.max_sessions_per_viewer ||
               static_cast<int>(conns_[host->second].sessions.size()) >=
                   options_.max_sessions_per_device) {
      SendErrorLocked(id, "too_many_sessions", text::kTooManySessions);
    } else if (!sid.ok()) {
      base::LogError("session id", {{"err", sid.error()}});
      SendErrorLocked(id, "internal", text::kInternal);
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
    // One line per refused message would let a sender fill the log: throttled per connection.
    refused_log_.Log(base::LogLevel::kWarn, "relay refused",
                     {{"type", protocol::Name(m.type)}, {"session", IdForLog(m.session_id)}},
                     std::to_string(id));
    return SendErrorLocked(id, "session_not_found", text::kSessionNotFound);
  }
  Session& s = it->second;
  WSMessage out = Msg(m.type);
  out.session_id = m.session_id;
  switch (m.type) {
    case WSType::kBye:
      return EndSessionLocked(m.session_id, WSType::kSessionClosed, "", kReasonViewerBye);
    case WSType::kSessionClosed: {
      const std::string reason = m.reason.empty()
                                     ? text::kHostClosed
                                     : std::string(base::Utf8Prefix(m.reason, kMaxReason));
      return EndSessionLocked(m.session_id, WSType::kUnknown, reason, "host: " + reason);
    }
    case WSType::kCandidate: {
      if (!m.candidate) return;  // nothing to pass on
      // A real end gathers a few dozen; more only fill the other end's queue, and a full queue
      // closes that connection with every session on it. The sender's excess goes nowhere.
      int& sent = is_host ? s.host_candidates : s.viewer_candidates;
      if (sent >= kMaxCandidatesPerSession) {
        refused_log_.Log(base::LogLevel::kWarn, "candidates over the limit dropped",
                         {{"session", IdForLog(m.session_id)}, {"limit", kMaxCandidatesPerSession}},
                         std::to_string(id));
        return;
      }
      ++sent;
      out.candidate = m.candidate;
      break;
    }
    default:  // an offer from the viewer, an answer from the host
      if (!m.sdp) return SendErrorLocked(id, "invalid_message", text::kNoSDP);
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

}  // namespace server
