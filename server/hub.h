// The signaling relay: hosts register their devices, viewers sign in and ask for sessions, and
// the session messages travel only between the two ends of a session of one account.
//
// Threads: Receive and Closed come from the network threads; the steps that read the database
// (register, hello, connect) run on the hub's workers, and what the hub writes (history, device
// state) and the device lists it sends go through one storage thread in order. mu_ guards the
// in-memory state only: no database call and no wait happens under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts.h"
#include "base/log_throttle.h"
#include "base/sync.h"
#include "clock.h"
#include "peer.h"
#include "protocol/messages.h"
#include "store.h"
#include "worker.h"

namespace server {

struct HubOptions {
  // Open sessions one viewer connection, and one device, may have at once.
  int max_sessions_per_viewer = 4;
  int max_sessions_per_device = 8;
  // "connect" requests of one viewer connection: a burst of this many, then one per interval.
  int connect_burst = 5;
  int64_t connect_interval = kSecond;
  // A connection that has not registered or said hello by then is closed.
  int64_t auth_timeout = 10 * kSecond;
  // Connections of one address still waiting to authenticate; more are closed at once.
  int max_pending_per_address = 64;
  // How often the time-outs above and the expiry of viewers' logins are checked.
  std::chrono::milliseconds sweep_interval{1000};
  int worker_threads = 2;
};

// The record clients see for a stored device.
protocol::DeviceInfo ToDeviceInfo(const Device& d, bool online);

// Candidates the server passes on from each end of one session; the rest are dropped.
inline constexpr int kMaxCandidatesPerSession = 300;

class Hub : public SocketHandler, public std::enable_shared_from_this<Hub> {
 public:
  Hub(Store& store, Accounts& accounts, Clock clock, HubOptions options = {});
  // Stops like Close.
  ~Hub() override;

  uint64_t Open(std::shared_ptr<Peer> peer, const PeerInfo& info) override;
  void Receive(uint64_t id, std::string_view text, std::function<void()> next) override;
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
  // Stops the sweeper and the workers after what they have queued (history included) has run.
  // Call after the network layer has stopped; safe to call twice.
  void Close();

  size_t ConnectionCount();

 private:
  enum class Role { kNone, kHost, kViewer };
  struct Conn {
    std::shared_ptr<Peer> peer;
    PeerInfo info;
    Role role = Role::kNone;
    bool pending = true;  // counted in pending_ until it authenticates or ends
    int64_t opened_at = 0;
    std::string user_id;
    std::string device_id;   // hosts
    std::string login_hash;  // viewers
    int64_t login_expires_at = 0;
    double connect_tokens = 0;
    int64_t connect_refilled_at = 0;
    std::set<std::string> sessions;
  };
  struct Session {
    std::string user_id;
    std::string device_id;
    uint64_t host = 0;
    uint64_t viewer = 0;
    bool connected = false;  // "connected" went to the viewer
    // Candidates relayed so far from each end; past kMaxCandidatesPerSession the rest are
    // dropped.
    int host_candidates = 0;
    int viewer_candidates = 0;
  };

  // On a worker; each calls next when done.
  void HandleRegister(uint64_t id, protocol::WSMessage m, std::function<void()> next);
  void HandleHello(uint64_t id, protocol::WSMessage m, std::function<void()> next);
  void HandleConnect(uint64_t id, protocol::WSMessage m, std::function<void()> next);
  // Refuses a "connect" that is over its rate or its caps; true when refused.
  bool RefuseConnectLocked(uint64_t id, Conn& c);
  void Relay(uint64_t id, Conn& c, const protocol::WSMessage& m);
  void HostDelivered(const std::string& session_id, bool written);
  void Sweep();

  void SendLocked(uint64_t id, const protocol::WSMessage& m);
  void SendErrorLocked(uint64_t id, const std::string& code, const std::string& message);
  void RejectLocked(uint64_t id, const std::string& code, const std::string& message);
  void NotPendingLocked(Conn& c);
  // Ends a session: tells the host (host_type: kSessionClosed, kViewerDisconnected or kUnknown
  // for none) and the viewer ("closed" with viewer_reason, or nothing when empty), and records
  // history_reason.
  void EndSessionLocked(const std::string& session_id, protocol::WSType host_type,
                        const std::string& viewer_reason, const std::string& history_reason);
  // Takes a host off its device: its sessions end with reason, it goes offline.
  void DetachHostLocked(uint64_t id, const std::string& reason);
  void DetachViewerLocked(uint64_t id);
  // The account's viewers get a fresh "devices" list, read on the storage thread after the
  // writes queued before it.
  void BroadcastDevicesLocked(const std::string& user_id);
  void SendDevices(const std::string& user_id);
  std::vector<protocol::DeviceInfo> WithOnlineLocked(const std::vector<Device>& devices) const;

  Store& store_;
  Accounts& accounts_;
  Clock clock_;
  const HubOptions options_;
  base::LogThrottle refused_log_;  // "relay refused", per connection

  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Conn> conns_;
  std::unordered_map<std::string, uint64_t> hosts_;              // device id -> connection
  std::unordered_map<std::string, std::set<uint64_t>> viewers_;  // user id -> connections
  std::map<std::string, Session> sessions_;
  std::unordered_map<std::string, int> pending_;  // address -> connections not yet authenticated
  std::unordered_set<std::string> broadcast_queued_;  // accounts with a device list on its way
  int64_t refused_logged_at_ = 0;
  int refused_unlogged_ = 0;

  Workers workers_;
  Workers storage_;  // one thread: writes and device lists in order
  base::StopSignal stop_;
  std::thread sweeper_;
  std::once_flag closed_;
};

}  // namespace server
