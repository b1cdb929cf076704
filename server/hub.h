// The signaling relay: hosts register their devices, viewers sign in and ask for sessions, and
// the session messages travel only between the two ends of a session of one account.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts.h"
#include "clock.h"
#include "peer.h"
#include "protocol/messages.h"
#include "store.h"

namespace server {

// The record clients see for a stored device.
protocol::DeviceInfo ToDeviceInfo(const Device& d, bool online);

class Hub : public SocketHandler, public std::enable_shared_from_this<Hub> {
 public:
  Hub(Store& store, Accounts& accounts, Clock clock);

  uint64_t Open(std::shared_ptr<Peer> peer, const PeerInfo& info) override;
  void Receive(uint64_t id, std::string_view text) override;
  void Closed(uint64_t id) override;

  // The account's devices with their online state.
  base::Result<std::vector<protocol::DeviceInfo>> Devices(const std::string& user_id);

  // Changes made through the REST API.
  void DeviceAdded(const std::string& user_id);
  // The device's token no longer works: its host is told "unauthorized" and dropped.
  void DeviceDeleted(const std::string& user_id, const std::string& device_id);
  // The old token no longer works: its host is dropped without a rejection, so the PC that
  // rotated can start again with the new token, and another PC finds out when it reconnects.
  void DeviceTokenRotated(const std::string& user_id, const std::string& device_id);
  // A login ended: the viewer connections opened with it are rejected.
  void LoginEnded(const std::string& token_hash);
  // Ends every session and closes every connection (server shutdown).
  void Shutdown();

  size_t ConnectionCount();

 private:
  enum class Role { kNone, kHost, kViewer };
  struct Conn {
    std::shared_ptr<Peer> peer;
    PeerInfo info;
    Role role = Role::kNone;
    std::string user_id;
    std::string device_id;   // hosts
    std::string login_hash;  // viewers
    std::set<std::string> sessions;
  };
  struct Session {
    std::string user_id;
    std::string device_id;
    uint64_t host = 0;
    uint64_t viewer = 0;
    bool connected = false;  // "connected" went to the viewer
  };

  void HandleRegister(uint64_t id, Conn& c, const protocol::WSMessage& m,
                      std::unique_lock<std::mutex>& lock);
  void HandleHello(uint64_t id, Conn& c, const protocol::WSMessage& m,
                   std::unique_lock<std::mutex>& lock);
  void HandleConnect(uint64_t id, Conn& c, const protocol::WSMessage& m);
  void Relay(uint64_t id, Conn& c, const protocol::WSMessage& m);
  void HostDelivered(const std::string& session_id, bool written);

  void SendLocked(uint64_t id, const protocol::WSMessage& m);
  void SendErrorLocked(uint64_t id, const std::string& code, const std::string& message);
  void RejectLocked(uint64_t id, const std::string& code, const std::string& message);
  // Ends a session: tells the host (host_type: "session_closed", "viewer_disconnected" or empty
  // for none) and the viewer ("closed" with viewer_reason, or nothing when empty), and records
  // history_reason.
  void EndSessionLocked(const std::string& session_id, const std::string& host_type,
                        const std::string& viewer_reason, const std::string& history_reason);
  // Takes a host off its device: its sessions end with reason, it goes offline.
  void DetachHostLocked(uint64_t id, const std::string& reason);
  void DetachViewerLocked(uint64_t id);
  void BroadcastDevicesLocked(const std::string& user_id);
  base::Result<std::vector<protocol::DeviceInfo>> DevicesLocked(const std::string& user_id);

  Store& store_;
  Accounts& accounts_;
  Clock clock_;

  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Conn> conns_;
  std::unordered_map<std::string, uint64_t> hosts_;              // device id -> connection
  std::unordered_map<std::string, std::set<uint64_t>> viewers_;  // user id -> connections
  std::map<std::string, Session> sessions_;
};

}  // namespace server
