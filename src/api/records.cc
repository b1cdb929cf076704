/*
 * Maps each REST record to and from JSON through one table of key names and member pointers per
 * type. The to_json and from_json functions hand that table to the shared WriteFields and
 * ReadFields, so a key is spelled once and both directions agree on it. To add a member, extend
 * the struct and its table; the functions stay as they are. The order of a table matters, since it
 * is the order of the keys written.
 */
#include "api/records.h"

#include "protocol/json.h"

namespace api {

using protocol::Field;
using protocol::Put;
using protocol::ReadFields;
using protocol::WriteFields;

namespace {

constexpr auto kUserFields = std::make_tuple(
    Field("id", &User::id), Field("username", &User::username), Field("role", &User::role));

// The user member is a record itself, with its own table and conversion pair in this namespace.
constexpr auto kAuthResultFields =
    std::make_tuple(Field("user", &AuthResult::user), Field("token", &AuthResult::token));

// The two absent cases differ on the wire: with no user the key is still written, as "user": null,
// while an empty features list leaves its key out. Reading accepts either form, so an answer
// without "features" gives an empty list.
constexpr auto kAuthStatusFields =
    std::make_tuple(Field("setup_required", &AuthStatus::setup_required),
                    Field("authenticated", &AuthStatus::authenticated),
                    Field("user", &AuthStatus::user, Put::kNullWhenAbsent),
                    Field("features", &AuthStatus::features, Put::kOmitEmpty));

// This token is the device's, not the session token of AuthResult, and the client does not store
// it: CreateDevice and RotateDeviceToken just return it to their caller.
constexpr auto kIssuedDeviceFields =
    std::make_tuple(Field("device", &IssuedDevice::device), Field("token", &IssuedDevice::token),
                    Field("ws_url", &IssuedDevice::ws_url));

// The server writes null for a time that is absent, never leaves the key out.
constexpr auto kInviteInfoFields = std::make_tuple(
    Field("code_hash", &InviteInfo::code_hash), Field("created_at", &InviteInfo::created_at),
    Field("expires_at", &InviteInfo::expires_at),
    Field("used_at", &InviteInfo::used_at, Put::kNullWhenAbsent),
    Field("used_by", &InviteInfo::used_by, Put::kOmitEmpty));

// A session that is still running, with no reason set, is written with "ended_at": null and
// without an "end_reason" key.
constexpr auto kSessionInfoFields = std::make_tuple(
    Field("id", &SessionInfo::id), Field("device_id", &SessionInfo::device_id),
    Field("device_name", &SessionInfo::device_name), Field("started_at", &SessionInfo::started_at),
    Field("ended_at", &SessionInfo::ended_at, Put::kNullWhenAbsent),
    Field("end_reason", &SessionInfo::end_reason, Put::kOmitEmpty));

// List answers are objects with one named member, such as {"devices": [...]}, not bare arrays. An
// object without that member reads as an empty list, so ListDevices then returns an empty vector
// and no error.
constexpr auto kDeviceListFields = std::make_tuple(Field("devices", &DeviceList::devices));
constexpr auto kInviteListFields = std::make_tuple(Field("invites", &InviteList::invites));
constexpr auto kSessionListFields = std::make_tuple(Field("sessions", &SessionList::sessions));
constexpr auto kICEServerListFields =
    std::make_tuple(Field("ice_servers", &ICEServerList::ice_servers));
// Holds the plain code, unlike InviteInfo, which carries code_hash.
constexpr auto kCreatedInviteFields = std::make_tuple(Field("code", &CreatedInvite::code));

}  // namespace

// Writing takes ordered_json because it keeps keys in the order they were added, where plain json
// sorts them by name. Reading looks members up by key and needs no order, so it takes plain json.
void to_json(nlohmann::ordered_json& j, const User& v) { WriteFields(j, v, kUserFields); }
// The JSON library finds these overloads by argument type, so they have to stay in the namespace
// of the records.
void from_json(const nlohmann::json& j, User& v) { ReadFields(j, v, "User", kUserFields); }

void to_json(nlohmann::ordered_json& j, const AuthResult& v) {
  WriteFields(j, v, kAuthResultFields);
}
void from_json(const nlohmann::json& j, AuthResult& v) {
  ReadFields(j, v, "AuthResult", kAuthResultFields);
}

void to_json(nlohmann::ordered_json& j, const AuthStatus& v) {
  WriteFields(j, v, kAuthStatusFields);
}
void from_json(const nlohmann::json& j, AuthStatus& v) {
  ReadFields(j, v, "AuthStatus", kAuthStatusFields);
}

void to_json(nlohmann::ordered_json& j, const IssuedDevice& v) {
  WriteFields(j, v, kIssuedDeviceFields);
}
void from_json(const nlohmann::json& j, IssuedDevice& v) {
  ReadFields(j, v, "IssuedDevice", kIssuedDeviceFields);
}

void to_json(nlohmann::ordered_json& j, const InviteInfo& v) {
  WriteFields(j, v, kInviteInfoFields);
}
void from_json(const nlohmann::json& j, InviteInfo& v) {
  ReadFields(j, v, "InviteInfo", kInviteInfoFields);
}

void to_json(nlohmann::ordered_json& j, const SessionInfo& v) {
  WriteFields(j, v, kSessionInfoFields);
}
void from_json(const nlohmann::json& j, SessionInfo& v) {
  ReadFields(j, v, "SessionInfo", kSessionInfoFields);
}

void to_json(nlohmann::ordered_json& j, const DeviceList& v) {
  WriteFields(j, v, kDeviceListFields);
}
void from_json(const nlohmann::json& j, DeviceList& v) {
  // From here on the label passed to ReadFields names the answer rather than the C++ type, as
  // these wrappers exist just to hold one answer's member.
  ReadFields(j, v, "devices answer", kDeviceListFields);
}

void to_json(nlohmann::ordered_json& j, const InviteList& v) {
  WriteFields(j, v, kInviteListFields);
}
void from_json(const nlohmann::json& j, InviteList& v) {
  ReadFields(j, v, "invites answer", kInviteListFields);
}

void to_json(nlohmann::ordered_json& j, const SessionList& v) {
  WriteFields(j, v, kSessionListFields);
}
void from_json(const nlohmann::json& j, SessionList& v) {
  ReadFields(j, v, "sessions answer", kSessionListFields);
}

void to_json(nlohmann::ordered_json& j, const ICEServerList& v) {
  WriteFields(j, v, kICEServerListFields);
}
void from_json(const nlohmann::json& j, ICEServerList& v) {
  ReadFields(j, v, "ice servers answer", kICEServerListFields);
}

void to_json(nlohmann::ordered_json& j, const CreatedInvite& v) {
  WriteFields(j, v, kCreatedInviteFields);
}
void from_json(const nlohmann::json& j, CreatedInvite& v) {
  ReadFields(j, v, "invite answer", kCreatedInviteFields);
}

}  // namespace api
