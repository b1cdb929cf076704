#include "protocol/messages.h"

#include "protocol/json.h"

namespace protocol {
namespace {

constexpr Put kOmit = Put::kOmitEmpty;

constexpr auto kWSMessageFields = std::make_tuple(
    Field("type", &WSMessage::Type), Field("token", &WSMessage::Token, kOmit),
    Field("device_id", &WSMessage::DeviceID, kOmit), Field("hostname", &WSMessage::Hostname, kOmit),
    Field("os", &WSMessage::OS, kOmit), Field("screen", &WSMessage::Screen, kOmit),
    Field("viewer_id", &WSMessage::ViewerID, kOmit),
    Field("session_id", &WSMessage::SessionID, kOmit), Field("sdp", &WSMessage::SDP, kOmit),
    Field("candidate", &WSMessage::Candidate, kOmit), Field("devices", &WSMessage::Devices, kOmit),
    Field("reason", &WSMessage::Reason, kOmit), Field("message", &WSMessage::Message, kOmit),
    Field("code", &WSMessage::Code, kOmit));

constexpr auto kDCMessageFields = std::make_tuple(
    Field("t", &DCMessage::T), Field("x", &DCMessage::X, kOmit), Field("y", &DCMessage::Y, kOmit),
    Field("b", &DCMessage::B, kOmit), Field("dy", &DCMessage::Dy, kOmit),
    Field("k", &DCMessage::K, kOmit), Field("text", &DCMessage::Text, kOmit),
    Field("ts", &DCMessage::TS, kOmit), Field("mon", &DCMessage::Mon, kOmit),
    Field("monitors", &DCMessage::Monitors, kOmit), Field("loss", &DCMessage::Loss, kOmit),
    Field("rtt", &DCMessage::RTT, kOmit), Field("fps", &DCMessage::FPS, kOmit),
    Field("bitrate", &DCMessage::Bitrate, kOmit), Field("preset", &DCMessage::Preset, kOmit),
    Field("enabled", &DCMessage::Enabled, kOmit));

constexpr auto kFileMessageFields = std::make_tuple(
    Field("t", &FileMessage::T), Field("id", &FileMessage::ID),
    Field("name", &FileMessage::Name, kOmit), Field("size", &FileMessage::Size, kOmit),
    Field("seq", &FileMessage::Seq, kOmit), Field("data", &FileMessage::Data, kOmit),
    Field("sha256", &FileMessage::SHA256, kOmit), Field("ok", &FileMessage::OK, kOmit),
    Field("saved_path", &FileMessage::SavedPath, kOmit),
    Field("error", &FileMessage::Error, kOmit));

// Whole messages must be objects; a bare null is not a message.
template <typename T, typename Fields>
base::Result<T> Decode(std::string_view text, const char* record, const Fields& fields) {
  auto parsed = ParseJSON(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) {
    return base::Error::New("cannot decode " + std::string(parsed->type_name()) + " into " +
                            record);
  }
  T value{};
  ObjectReader r(*parsed, record);
  ReadFields(r, value, fields);
  if (r.error()) return r.error();
  return value;
}

template <typename T, typename Fields>
std::string EncodeFields(const T& value, const Fields& fields) {
  nlohmann::ordered_json j;
  WriteFields(j, value, fields);
  return DumpJSON(j);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WSMessage& v) { WriteFields(j, v, kWSMessageFields); }
void to_json(nlohmann::ordered_json& j, const DCMessage& v) { WriteFields(j, v, kDCMessageFields); }
void to_json(nlohmann::ordered_json& j, const FileMessage& v) {
  WriteFields(j, v, kFileMessageFields);
}

void from_json(const nlohmann::json& j, WSMessage& v) {
  ReadFields(j, v, "WSMessage", kWSMessageFields);
}
void from_json(const nlohmann::json& j, DCMessage& v) {
  ReadFields(j, v, "DCMessage", kDCMessageFields);
}
void from_json(const nlohmann::json& j, FileMessage& v) {
  ReadFields(j, v, "FileMessage", kFileMessageFields);
}

std::string Encode(const WSMessage& msg) { return EncodeFields(msg, kWSMessageFields); }
std::string Encode(const DCMessage& msg) { return EncodeFields(msg, kDCMessageFields); }
std::string Encode(const FileMessage& msg) { return EncodeFields(msg, kFileMessageFields); }

base::Result<WSMessage> DecodeWSMessage(std::string_view text) {
  return Decode<WSMessage>(text, "WSMessage", kWSMessageFields);
}

base::Result<DCMessage> DecodeDCMessage(std::string_view text) {
  return Decode<DCMessage>(text, "DCMessage", kDCMessageFields);
}

base::Result<FileMessage> DecodeFileMessage(std::string_view text) {
  return Decode<FileMessage>(text, "FileMessage", kFileMessageFields);
}

}  // namespace protocol
