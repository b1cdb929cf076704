#include "protocol/messages.h"

#include "protocol/json.h"

namespace protocol {
namespace {

void ReadFields(ObjectReader& r, WSMessage& v) {
  r.String("type", v.Type);
  r.String("token", v.Token);
  r.String("device_id", v.DeviceID);
  r.String("hostname", v.Hostname);
  r.String("os", v.OS);
  r.String("screen", v.Screen);
  r.String("viewer_id", v.ViewerID);
  r.String("session_id", v.SessionID);
  r.OptionalRecord("sdp", v.SDP);
  r.OptionalRecord("candidate", v.Candidate);
  r.List("devices", v.Devices);
  r.String("reason", v.Reason);
  r.String("message", v.Message);
  r.String("code", v.Code);
}

void ReadFields(ObjectReader& r, DCMessage& v) {
  r.String("t", v.T);
  r.Float("x", v.X);
  r.Float("y", v.Y);
  r.Int("b", v.B);
  r.Int("dy", v.Dy);
  r.String("k", v.K);
  r.String("text", v.Text);
  r.Int("ts", v.TS);
  r.Int("mon", v.Mon);
  r.List("monitors", v.Monitors);
  r.Int("loss", v.Loss);
  r.Int("rtt", v.RTT);
  r.Int("fps", v.FPS);
  r.Int("bitrate", v.Bitrate);
  r.String("preset", v.Preset);
  r.Bool("enabled", v.Enabled);
}

void ReadFields(ObjectReader& r, FileMessage& v) {
  r.String("t", v.T);
  r.String("id", v.ID);
  r.String("name", v.Name);
  r.Int("size", v.Size);
  r.Int("seq", v.Seq);
  r.String("data", v.Data);
  r.String("sha256", v.SHA256);
  r.Bool("ok", v.OK);
  r.String("saved_path", v.SavedPath);
  r.String("error", v.Error);
}

// Whole messages must be objects; a bare null is not a message.
template <typename T>
base::Result<T> Decode(std::string_view text, const char* record) {
  auto parsed = ParseJSON(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) {
    return base::Error::New("cannot decode " + std::string(parsed->type_name()) + " into " +
                            record);
  }
  T value{};
  ObjectReader r(*parsed, record);
  ReadFields(r, value);
  if (r.error()) return r.error();
  return value;
}

template <typename T>
void FromJSONThrowing(const nlohmann::json& j, T& v, const char* record) {
  ObjectReader r(j, record);
  ReadFields(r, v);
  r.ThrowIfFailed();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WSMessage& v) {
  j = nlohmann::ordered_json::object();
  j["type"] = v.Type;
  PutOmitEmpty(j, "token", v.Token);
  PutOmitEmpty(j, "device_id", v.DeviceID);
  PutOmitEmpty(j, "hostname", v.Hostname);
  PutOmitEmpty(j, "os", v.OS);
  PutOmitEmpty(j, "screen", v.Screen);
  PutOmitEmpty(j, "viewer_id", v.ViewerID);
  PutOmitEmpty(j, "session_id", v.SessionID);
  PutOmitEmpty(j, "sdp", v.SDP);
  PutOmitEmpty(j, "candidate", v.Candidate);
  PutOmitEmpty(j, "devices", v.Devices);
  PutOmitEmpty(j, "reason", v.Reason);
  PutOmitEmpty(j, "message", v.Message);
  PutOmitEmpty(j, "code", v.Code);
}

void to_json(nlohmann::ordered_json& j, const DCMessage& v) {
  j = nlohmann::ordered_json::object();
  j["t"] = v.T;
  PutOmitEmpty(j, "x", v.X);
  PutOmitEmpty(j, "y", v.Y);
  PutOmitEmpty(j, "b", v.B);
  PutOmitEmpty(j, "dy", v.Dy);
  PutOmitEmpty(j, "k", v.K);
  PutOmitEmpty(j, "text", v.Text);
  PutOmitEmpty(j, "ts", v.TS);
  PutOmitEmpty(j, "mon", v.Mon);
  PutOmitEmpty(j, "monitors", v.Monitors);
  PutOmitEmpty(j, "loss", v.Loss);
  PutOmitEmpty(j, "rtt", v.RTT);
  PutOmitEmpty(j, "fps", v.FPS);
  PutOmitEmpty(j, "bitrate", v.Bitrate);
  PutOmitEmpty(j, "preset", v.Preset);
  PutOmitEmpty(j, "enabled", v.Enabled);
}

void to_json(nlohmann::ordered_json& j, const FileMessage& v) {
  j = nlohmann::ordered_json::object();
  j["t"] = v.T;
  j["id"] = v.ID;
  PutOmitEmpty(j, "name", v.Name);
  PutOmitEmpty(j, "size", v.Size);
  PutOmitEmpty(j, "seq", v.Seq);
  PutOmitEmpty(j, "data", v.Data);
  PutOmitEmpty(j, "sha256", v.SHA256);
  PutOmitEmpty(j, "ok", v.OK);
  PutOmitEmpty(j, "saved_path", v.SavedPath);
  PutOmitEmpty(j, "error", v.Error);
}

void from_json(const nlohmann::json& j, WSMessage& v) { FromJSONThrowing(j, v, "WSMessage"); }
void from_json(const nlohmann::json& j, DCMessage& v) { FromJSONThrowing(j, v, "DCMessage"); }
void from_json(const nlohmann::json& j, FileMessage& v) { FromJSONThrowing(j, v, "FileMessage"); }

std::string Encode(const WSMessage& msg) {
  nlohmann::ordered_json j;
  to_json(j, msg);
  return DumpJSON(j);
}

std::string Encode(const DCMessage& msg) {
  nlohmann::ordered_json j;
  to_json(j, msg);
  return DumpJSON(j);
}

std::string Encode(const FileMessage& msg) {
  nlohmann::ordered_json j;
  to_json(j, msg);
  return DumpJSON(j);
}

base::Result<WSMessage> DecodeWSMessage(std::string_view text) {
  return Decode<WSMessage>(text, "WSMessage");
}

base::Result<DCMessage> DecodeDCMessage(std::string_view text) {
  return Decode<DCMessage>(text, "DCMessage");
}

base::Result<FileMessage> DecodeFileMessage(std::string_view text) {
  return Decode<FileMessage>(text, "FileMessage");
}

}  // namespace protocol
