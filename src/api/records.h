// The records the server's REST API sends back, with their JSON forms: the client reads them and
// the reference server writes them. Reading follows the rules
// of protocol/json.h: unknown members are ignored, a missing member or null leaves the field
// empty (a missing list reads as an empty list), a wrong JSON type is an error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/client_config.h"
#include "protocol/messages.h"

namespace api {

struct User {
  std::string ID;
  std::string Username;
  std::string Role;  // "admin" marks an administrator
  bool operator==(const User&) const = default;
};

struct AuthResult {
  api::User User;
  std::string Token;  // the session token
  bool operator==(const AuthResult&) const = default;
};

struct AuthStatus {
  bool SetupRequired = false;  // the server has no administrator yet
  bool Authenticated = false;  // the bearer token is a live session
  std::optional<api::User> User;
  bool operator==(const AuthStatus&) const = default;
};

struct IssuedDevice {
  protocol::DeviceInfo Device;
  std::string Token;  // the device token
  std::string WSURL;  // read but not used
  bool operator==(const IssuedDevice&) const = default;
};

struct InviteInfo {
  std::string CodeHash;
  protocol::Timestamp CreatedAt;
  protocol::Timestamp ExpiresAt;
  std::optional<protocol::Timestamp> UsedAt;
  std::string UsedBy;
  bool operator==(const InviteInfo&) const = default;
};

struct SessionInfo {
  std::string ID;
  std::string DeviceID;
  std::string DeviceName;
  protocol::Timestamp StartedAt;
  std::optional<protocol::Timestamp> EndedAt;  // absent while the session runs
  std::string EndReason;
  bool operator==(const SessionInfo&) const = default;
};

// The wrappers of the list answers and of the invite creation answer.
struct DeviceList {
  std::vector<protocol::DeviceInfo> Devices;
};
struct InviteList {
  std::vector<InviteInfo> Invites;
};
struct SessionList {
  std::vector<SessionInfo> Sessions;
};
struct ICEServerList {
  std::vector<config::ICEServer> ICEServers;
};
struct CreatedInvite {
  std::string Code;  // the plain invite code, shown once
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
