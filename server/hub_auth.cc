// The hub's first steps of a connection, on a worker: a host registers its device, a viewer
// says hello with its login.
#include "base/log.h"
#include "base/utf8.h"
#include "hub.h"
#include "hub_internal.h"
#include "secrets.h"
#include "texts.h"

namespace server {

using protocol::WSMessage;
using protocol::WSType;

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
      RejectLocked(id, "internal", text::kInternal);
    } else if (!valid) {
      base::LogInfo("host registration rejected",
                    {{"addr", it->second.info.address}, {"device_id", IdForLog(m.device_id)}});
      RejectLocked(id, "unauthorized", text::kDeviceAuthFailed);
    } else {
      const Device& d = **device;
      if (auto old = hosts_.find(d.id); old != hosts_.end() && old->second != id) {
        uint64_t old_id = old->second;
        base::LogInfo("host replaced", {{"device_id", d.id}});
        DetachHostLocked(old_id, text::kHostReplaced);
        RejectLocked(old_id, "replaced", text::kHostRegisteredElsewhere);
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
      RejectLocked(id, "internal", text::kInternal);
    } else if (!login->has_value()) {
      base::LogInfo("viewer rejected", {{"addr", it->second.info.address}});
      RejectLocked(id, "unauthorized", text::kLoginExpired);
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

}  // namespace server
