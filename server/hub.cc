// The hub's connections: their opening, the dispatch of what they send by role and message
// type, their time-outs and their end.
#include "hub.h"

#include "base/log.h"
#include "hub_internal.h"
#include "protocol/json.h"
#include "texts.h"

namespace server {

using protocol::WSMessage;
using protocol::WSType;

std::string IdForLog(const std::string& id) {
  if (id.size() != 32) return id.empty() ? "" : "(invalid)";
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "(invalid)";
  }
  return id;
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
          RejectLocked(id, "unauthorized", text::kGreetFirst);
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

void Hub::Closed(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  NotPendingLocked(it->second);
  if (it->second.role == Role::kHost) {
    base::LogInfo("host disconnected", {{"device_id", it->second.device_id}});
    DetachHostLocked(id, text::kHostGone);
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
    RejectLocked(id, "unauthorized", text::kLoginExpired);
  }
}

void Hub::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  while (!sessions_.empty()) {
    const std::string sid = sessions_.begin()->first;
    EndSessionLocked(sid, WSType::kSessionClosed, text::kServerShutdown, "server shutdown");
  }
  for (auto& [id, c] : conns_) c.peer->Close("server shutdown");
}

}  // namespace server
