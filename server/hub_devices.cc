// The hub's device lists: the online state of an account's devices, the lists sent to its
// viewers, and the changes made through the REST API.
#include "base/log.h"
#include "hub.h"
#include "hub_internal.h"
#include "texts.h"

namespace server {

using protocol::WSMessage;
using protocol::WSType;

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
    DetachHostLocked(id, text::kDeviceDeleted);
    RejectLocked(id, "unauthorized", text::kDeviceDeleted);
  }
  BroadcastDevicesLocked(user_id);
}

void Hub::DeviceTokenRotated(const std::string& user_id, const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto h = hosts_.find(device_id); h != hosts_.end()) {
    uint64_t id = h->second;
    DetachHostLocked(id, text::kDeviceTokenRotated);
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
    RejectLocked(id, "unauthorized", text::kLoggedOut);
  }
}

}  // namespace server
