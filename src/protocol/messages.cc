#include "protocol/messages.h"

#include "protocol/json.h"

namespace protocol {
namespace {

constexpr Put kOmit = Put::kOmitEmpty;

template <typename T>
struct TypeName {
  T type;
  std::string_view name;
};

constexpr TypeName<WSType> kWSTypes[] = {
    {WSType::kRegister, "register"},
    {WSType::kRegistered, "registered"},
    {WSType::kHello, "hello"},
    {WSType::kHelloOk, "hello_ok"},
    {WSType::kDevices, "devices"},
    {WSType::kConnect, "connect"},
    {WSType::kViewerConnected, "viewer_connected"},
    {WSType::kConnected, "connected"},
    {WSType::kOffer, "offer"},
    {WSType::kAnswer, "answer"},
    {WSType::kCandidate, "candidate"},
    {WSType::kBye, "bye"},
    {WSType::kViewerDisconnected, "viewer_disconnected"},
    {WSType::kSessionClosed, "session_closed"},
    {WSType::kClosed, "closed"},
    {WSType::kError, "error"},
};

constexpr TypeName<DCType> kDCTypes[] = {
    {DCType::kMouseMove, "mm"},  {DCType::kMouseDown, "md"},    {DCType::kMouseUp, "mu"},
    {DCType::kWheel, "mw"},      {DCType::kKeyDown, "kd"},      {DCType::kKeyUp, "ku"},
    {DCType::kTypeText, "tx"},   {DCType::kClipboard, "cb"},    {DCType::kSelectMonitor, "mon"},
    {DCType::kMonitors, "mons"}, {DCType::kAudio, "aud"},       {DCType::kPing, "ping"},
    {DCType::kPong, "pong"},     {DCType::kNetworkStats, "ns"}, {DCType::kQuality, "qual"},
};

constexpr TypeName<FileType> kFileTypes[] = {
    {FileType::kMeta, "meta"},
    {FileType::kChunk, "chunk"},
    {FileType::kDone, "done"},
    {FileType::kAck, "ack"},
};

template <typename T, size_t N>
std::string_view NameIn(const TypeName<T> (&table)[N], T type) {
  for (const auto& e : table) {
    if (e.type == type) return e.name;
  }
  return {};
}

template <typename T, size_t N>
T TypeIn(const TypeName<T> (&table)[N], std::string_view name) {
  for (const auto& e : table) {
    if (e.name == name) return e.type;
  }
  return T::kUnknown;
}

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
    Field("t", &DCMessage::type), Field("x", &DCMessage::x, kOmit),
    Field("y", &DCMessage::y, kOmit), Field("b", &DCMessage::button, kOmit),
    Field("dy", &DCMessage::wheel, kOmit), Field("k", &DCMessage::key, kOmit),
    Field("text", &DCMessage::text, kOmit), Field("ts", &DCMessage::sent_at_ms, kOmit),
    Field("mon", &DCMessage::monitor, kOmit), Field("monitors", &DCMessage::monitors, kOmit),
    Field("loss", &DCMessage::sequence_gaps, kOmit), Field("rtt", &DCMessage::rtt_ms, kOmit),
    Field("fps", &DCMessage::fps, kOmit), Field("bitrate", &DCMessage::bitrate_kbps, kOmit),
    Field("preset", &DCMessage::preset, kOmit), Field("enabled", &DCMessage::audio_on, kOmit));

constexpr auto kFileMessageFields = std::make_tuple(
    Field("t", &FileMessage::type), Field("id", &FileMessage::id),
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

std::string_view Name(WSType type) { return NameIn(kWSTypes, type); }
std::string_view Name(DCType type) { return NameIn(kDCTypes, type); }
std::string_view Name(FileType type) { return NameIn(kFileTypes, type); }
void FromName(std::string_view name, WSType& type) { type = TypeIn(kWSTypes, name); }
void FromName(std::string_view name, DCType& type) { type = TypeIn(kDCTypes, name); }
void FromName(std::string_view name, FileType& type) { type = TypeIn(kFileTypes, name); }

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
