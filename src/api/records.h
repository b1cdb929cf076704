// The records the server's REST API sends back, with their JSON forms: the client reads them and
// the reference server writes them. Reading follows the rules
// of protocol/json.h: unknown members are ignored, a missing member or null leaves the field
// empty (a missing list reads as an empty list), a wrong JSON type is an error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace api {

struct User {
  std::string id;
  std::string username;
  std::string role;  // "admin" marks an administrator
  bool operator==(const User&) const = default;
};

struct AuthResult {
  api::User user;
  std::string token;  // the session token
  bool operator==(const AuthResult&) const = default;
};

// The server renames devices (POST /api/devices/{id}/name).
inline constexpr char kFeatureDeviceRename[] = "device_rename";

struct AuthStatus {
  bool setup_required = false;  // the server has no administrator yet
  bool authenticated = false;   // the bearer token is a live session
  std::optional<api::User> user;
  // What the server offers beyond the base API (kFeature...); older servers send none.
  std::vector<std::string> features;
  bool operator==(const AuthStatus&) const = default;
};

struct IssuedDevice {
  protocol::DeviceInfo device;
  std::string token;   // the device token
  std::string ws_url;  // read but not used
  bool operator==(const IssuedDevice&) const = default;
};

struct InviteInfo {
  std::string code_hash;
  protocol::Timestamp created_at;
  protocol::Timestamp expires_at;
  std::optional<protocol::Timestamp> used_at;
  std::string used_by;
  bool operator==(const InviteInfo&) const = default;
};

struct SessionInfo {
  std::string id;
  std::string device_id;
  std::string device_name;
  protocol::Timestamp started_at;
  std::optional<protocol::Timestamp> ended_at;  // absent while the session runs
  std::string end_reason;
  bool operator==(const SessionInfo&) const = default;
};

// The wrappers of the list answers and of the invite creation answer.
struct DeviceList {
  std::vector<protocol::DeviceInfo> devices;
};
struct InviteList {
  std::vector<InviteInfo> invites;
};
struct SessionList {
  std::vector<SessionInfo> sessions;
};
struct ICEServerList {
  std::vector<protocol::ICEServer> ice_servers;
};
struct CreatedInvite {
  std::string code;  // the plain invite code, shown once
};

// Writing gives the server's own form: keys in field order, used_by and end_reason left out when
// empty, used_at and ended_at null when absent. Reading throws protocol::DecodeError.
void to_json(nlohmann::ordered_json& j, const User& v);
void from_json(const nlohmann::json& j, User& v);
void to_json(nlohmann::ordered_json& j, const AuthResult& v);
void from_json(const nlohmann::json& j, AuthResult& v);
void to_json(nlohmann::ordered_json& j, const AuthStatus& v);
void from_json(const nlohmann::json& j, AuthStatus& v);
void to_json(nlohmann::ordered_json& j, const IssuedDevice& v);
void from_json(const nlohmann::json& j, IssuedDevice& v);
void to_json(nlohmann::ordered_json& j, const InviteInfo& v);
void from_json(const nlohmann::json& j, InviteInfo& v);
void to_json(nlohmann::ordered_json& j, const SessionInfo& v);
void from_json(const nlohmann::json& j, SessionInfo& v);
void to_json(nlohmann::ordered_json& j, const DeviceList& v);
void from_json(const nlohmann::json& j, DeviceList& v);
void to_json(nlohmann::ordered_json& j, const InviteList& v);
void from_json(const nlohmann::json& j, InviteList& v);
void to_json(nlohmann::ordered_json& j, const SessionList& v);
void from_json(const nlohmann::json& j, SessionList& v);
void to_json(nlohmann::ordered_json& j, const ICEServerList& v);
void from_json(const nlohmann::json& j, ICEServerList& v);
void to_json(nlohmann::ordered_json& j, const CreatedInvite& v);
void from_json(const nlohmann::json& j, CreatedInvite& v);

}  // namespace api
