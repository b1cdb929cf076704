#include "api/records.h"

#include "config/json.h"
#include "protocol/json.h"

namespace api {

using protocol::Field;
using protocol::Put;
using protocol::ReadFields;
using protocol::WriteFields;

namespace {

constexpr auto kUserFields = std::make_tuple(
    Field("id", &User::ID), Field("username", &User::Username), Field("role", &User::Role));

constexpr auto kAuthResultFields =
    std::make_tuple(Field("user", &AuthResult::User), Field("token", &AuthResult::Token));

constexpr auto kAuthStatusFields =
    std::make_tuple(Field("setup_required", &AuthStatus::SetupRequired),
                    Field("authenticated", &AuthStatus::Authenticated),
                    Field("user", &AuthStatus::User, Put::kNullWhenAbsent));

constexpr auto kIssuedDeviceFields =
    std::make_tuple(Field("device", &IssuedDevice::Device), Field("token", &IssuedDevice::Token),
                    Field("ws_url", &IssuedDevice::WSURL));

// The server writes null for a time that is absent, never leaves the key out.
constexpr auto kInviteInfoFields = std::make_tuple(
    Field("code_hash", &InviteInfo::CodeHash), Field("created_at", &InviteInfo::CreatedAt),
    Field("expires_at", &InviteInfo::ExpiresAt),
    Field("used_at", &InviteInfo::UsedAt, Put::kNullWhenAbsent),
    Field("used_by", &InviteInfo::UsedBy, Put::kOmitEmpty));

constexpr auto kSessionInfoFields = std::make_tuple(
    Field("id", &SessionInfo::ID), Field("device_id", &SessionInfo::DeviceID),
    Field("device_name", &SessionInfo::DeviceName), Field("started_at", &SessionInfo::StartedAt),
    Field("ended_at", &SessionInfo::EndedAt, Put::kNullWhenAbsent),
    Field("end_reason", &SessionInfo::EndReason, Put::kOmitEmpty));

constexpr auto kDeviceListFields = std::make_tuple(Field("devices", &DeviceList::Devices));
constexpr auto kInviteListFields = std::make_tuple(Field("invites", &InviteList::Invites));
constexpr auto kSessionListFields = std::make_tuple(Field("sessions", &SessionList::Sessions));
constexpr auto kICEServerListFields =
    std::make_tuple(Field("ice_servers", &ICEServerList::ICEServers));
constexpr auto kCreatedInviteFields = std::make_tuple(Field("code", &CreatedInvite::Code));

}  // namespace

void to_json(nlohmann::ordered_json& j, const User& v) { WriteFields(j, v, kUserFields); }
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
