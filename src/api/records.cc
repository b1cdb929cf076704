#include "api/records.h"

#include "config/json.h"
#include "protocol/json.h"

namespace api {

using protocol::ObjectReader;
using protocol::PutOmitEmpty;

namespace {

// A time that may be null: the server writes null, never leaves the key out.
nlohmann::ordered_json NullableTime(const std::optional<protocol::Timestamp>& t) {
  if (!t) return nullptr;
  return *t;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const User& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.ID;
  j["username"] = v.Username;
  j["role"] = v.Role;
}

void from_json(const nlohmann::json& j, User& v) {
  ObjectReader r(j, "User");
  r.String("id", v.ID);
  r.String("username", v.Username);
  r.String("role", v.Role);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const AuthResult& v) {
  j = nlohmann::ordered_json::object();
  j["user"] = v.User;
  j["token"] = v.Token;
}

void from_json(const nlohmann::json& j, AuthResult& v) {
  ObjectReader r(j, "AuthResult");
  r.Record("user", v.User);
  r.String("token", v.Token);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const AuthStatus& v) {
  j = nlohmann::ordered_json::object();
  j["setup_required"] = v.SetupRequired;
  j["authenticated"] = v.Authenticated;
  if (v.User) {
    j["user"] = *v.User;
  } else {
    j["user"] = nullptr;
  }
}

void from_json(const nlohmann::json& j, AuthStatus& v) {
  ObjectReader r(j, "AuthStatus");
  r.Bool("setup_required", v.SetupRequired);
  r.Bool("authenticated", v.Authenticated);
  r.OptionalRecord("user", v.User);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const IssuedDevice& v) {
  j = nlohmann::ordered_json::object();
  j["device"] = v.Device;
  j["token"] = v.Token;
  j["ws_url"] = v.WSURL;
}

void from_json(const nlohmann::json& j, IssuedDevice& v) {
  ObjectReader r(j, "IssuedDevice");
  r.Record("device", v.Device);
  r.String("token", v.Token);
  r.String("ws_url", v.WSURL);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const InviteInfo& v) {
  j = nlohmann::ordered_json::object();
  j["code_hash"] = v.CodeHash;
  j["created_at"] = v.CreatedAt;
  j["expires_at"] = v.ExpiresAt;
  j["used_at"] = NullableTime(v.UsedAt);
  PutOmitEmpty(j, "used_by", v.UsedBy);
}

void from_json(const nlohmann::json& j, InviteInfo& v) {
  ObjectReader r(j, "InviteInfo");
  r.String("code_hash", v.CodeHash);
  r.Record("created_at", v.CreatedAt);
  r.Record("expires_at", v.ExpiresAt);
  r.OptionalRecord("used_at", v.UsedAt);
  r.String("used_by", v.UsedBy);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const SessionInfo& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.ID;
  j["device_id"] = v.DeviceID;
  j["device_name"] = v.DeviceName;
  j["started_at"] = v.StartedAt;
  j["ended_at"] = NullableTime(v.EndedAt);
  PutOmitEmpty(j, "end_reason", v.EndReason);
}

void from_json(const nlohmann::json& j, SessionInfo& v) {
  ObjectReader r(j, "SessionInfo");
  r.String("id", v.ID);
  r.String("device_id", v.DeviceID);
  r.String("device_name", v.DeviceName);
  r.Record("started_at", v.StartedAt);
  r.OptionalRecord("ended_at", v.EndedAt);
  r.String("end_reason", v.EndReason);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const DeviceList& v) {
  j = nlohmann::ordered_json::object();
  j["devices"] = v.Devices;
}

void from_json(const nlohmann::json& j, DeviceList& v) {
  ObjectReader r(j, "devices answer");
  r.List("devices", v.Devices);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const InviteList& v) {
  j = nlohmann::ordered_json::object();
  j["invites"] = v.Invites;
}

void from_json(const nlohmann::json& j, InviteList& v) {
  ObjectReader r(j, "invites answer");
  r.List("invites", v.Invites);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const SessionList& v) {
  j = nlohmann::ordered_json::object();
  j["sessions"] = v.Sessions;
}

void from_json(const nlohmann::json& j, SessionList& v) {
  ObjectReader r(j, "sessions answer");
  r.List("sessions", v.Sessions);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const ICEServerList& v) {
  j = nlohmann::ordered_json::object();
  j["ice_servers"] = v.ICEServers;
}

void from_json(const nlohmann::json& j, ICEServerList& v) {
  ObjectReader r(j, "ice servers answer");
  r.List("ice_servers", v.ICEServers);
  r.ThrowIfFailed();
}

void to_json(nlohmann::ordered_json& j, const CreatedInvite& v) {
  j = nlohmann::ordered_json::object();
  j["code"] = v.Code;
}

void from_json(const nlohmann::json& j, CreatedInvite& v) {
  ObjectReader r(j, "invite answer");
  r.String("code", v.Code);
  r.ThrowIfFailed();
}

}  // namespace api
