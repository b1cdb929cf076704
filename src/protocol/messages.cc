#include "protocol/messages.h"

#include "protocol/json.h"

namespace protocol {
namespace {

constexpr Put kOmit = Put::kOmitEmpty;

constexpr auto kWSMessageFields = std::make_tuple(
    Field("type", &WSMessage::type), Field("token", &WSMessage::token, kOmit),
    Field("device_id", &WSMessage::device_id, kOmit),
    Field("hostname", &WSMessage::hostname, kOmit), Field("os", &WSMessage::os, kOmit),
    Field("screen", &WSMessage::screen, kOmit), Field("viewer_id", &WSMessage::viewer_id, kOmit),
    Field("session_id", &WSMessage::session_id, kOmit), Field("sdp", &WSMessage::sdp, kOmit),
    Field("candidate", &WSMessage::candidate, kOmit), Field("devices", &WSMessage::devices, kOmit),
    Field("reason", &WSMessage::reason, kOmit), Field("message", &WSMessage::message, kOmit),
    Field("code", &WSMessage::code, kOmit));

constexpr auto kDCMessageFields = std::make_tuple(
    Field("t", &DCMessage::t), Field("x", &DCMessage::x, kOmit), Field("y", &DCMessage::y, kOmit),
    Field("b", &DCMessage::b, kOmit), Field("dy", &DCMessage::dy, kOmit),
    Field("k", &DCMessage::k, kOmit), Field("text", &DCMessage::text, kOmit),
    Field("ts", &DCMessage::ts, kOmit), Field("mon", &DCMessage::mon, kOmit),
    Field("monitors", &DCMessage::monitors, kOmit), Field("loss", &DCMessage::loss, kOmit),
    Field("rtt", &DCMessage::rtt, kOmit), Field("fps", &DCMessage::fps, kOmit),
    Field("bitrate", &DCMessage::bitrate, kOmit), Field("preset", &DCMessage::preset, kOmit),
    Field("enabled", &DCMessage::enabled, kOmit));

constexpr auto kFileMessageFields = std::make_tuple(
    Field("t", &FileMessage::t), Field("id", &FileMessage::id),
    Field("name", &FileMessage::name, kOmit), Field("size", &FileMessage::size, kOmit),
    Field("seq", &FileMessage::seq, kOmit), Field("data", &FileMessage::data, kOmit),
    Field("sha256", &FileMessage::sha256, kOmit), Field("ok", &FileMessage::ok, kOmit),
    Field("saved_path", &FileMessage::saved_path, kOmit),
    Field("error", &FileMessage::error, kOmit));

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
