#include "protocol/json.h"

#include <algorithm>
#include <cmath>

namespace protocol {

base::Result<nlohmann::json> ParseJSON(std::string_view text) {
  // The parser's own message quotes the text it last read, which can be a credential of the
  // peer's message; only the position is kept.
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return base::Error::Annotate(kInvalidJSON, "syntax error at byte " + std::to_string(e.byte));
  } catch (const nlohmann::json::out_of_range& e) {
    return base::Error::Annotate(kInvalidJSON, e.what());  // quotes a number only
  } catch (const std::exception&) {
    return kInvalidJSON;
  }
}

std::string DumpJSON(const nlohmann::ordered_json& j, int indent) {
  std::string raw = j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  // These bytes only occur inside strings, so escaping them in the finished text is safe. Most
  // texts hold none of them (a file chunk's 16 KB of base64 never does) and go out as they are.
  auto special = [](char c) { return c == '<' || c == '>' || c == '&' || c == '\xE2'; };
  size_t at = std::find_if(raw.begin(), raw.end(), special) - raw.begin();
  if (at == raw.size()) return raw;
  std::string out;
  out.reserve(raw.size() + 16);
  size_t done = 0;  // raw[0, done) is in out
  for (; at < raw.size();
       at = std::find_if(raw.begin() + at + 1, raw.end(), special) - raw.begin()) {
    const char c = raw[at];
    const char* escape = nullptr;
    size_t length = 1;
    if (c == '<') {
      escape = "\\u003c";
    } else if (c == '>') {
      escape = "\\u003e";
    } else if (c == '&') {
      escape = "\\u0026";
    } else if (at + 2 < raw.size() && raw[at + 1] == '\x80' &&
               (raw[at + 2] == '\xA8' || raw[at + 2] == '\xA9')) {
      escape = raw[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      length = 3;
    }
    if (escape == nullptr) continue;  // another character that starts with 0xE2
    out.append(raw, done, at - done);
    out += escape;
    done = at + length;
    at += length - 1;
  }
  out.append(raw, done, std::string::npos);
  return out;
}

ObjectReader::ObjectReader(const nlohmann::json& j, std::string_view record) : record_(record) {
  if (j.is_object()) {
    object_ = &j;
  } else if (!j.is_null()) {
    error_ = base::Error::New("cannot decode " + std::string(j.type_name()) + " into " + record_);
  }
}

const nlohmann::json* ObjectReader::Find(const char* key) const {
  if (object_ == nullptr) return nullptr;
  const auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

void ObjectReader::Fail(const char* key, const std::string& why) {
  if (!error_) error_ = base::Error::New(record_ + "." + key + ": " + why);
}

std::string ObjectReader::Mismatch(const nlohmann::json& v, const char* want) {
  return std::string("want ") + want + ", got " + v.type_name();
}

void ObjectReader::ThrowIfFailed() const {
  if (error_) throw DecodeError(error_.Text());
}

void ObjectReader::String(const char* key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(key, Mismatch(*v, "string"));
  out = v->get<std::string>();
}

void ObjectReader::OptionalString(const char* key, std::optional<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(key, Mismatch(*v, "string"));
  out = v->get<std::string>();
}

void ObjectReader::Bool(const char* key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Fail(key, Mismatch(*v, "boolean"));
  out = v->get<bool>();
}

void ObjectReader::Float(const char* key, double& out) {
  const nlohmann::json* v = Find(key);
  if (v == nullptr) return;
  if (!v->is_number()) return Fail(key, Mismatch(*v, "number"));
  const double d = v->get<double>();
  if (!std::isfinite(d)) return Fail(key, "number out of range");
  out = d;
}

void to_json(nlohmann::ordered_json& j, const Timestamp& v) { j = v.Format(); }

void from_json(const nlohmann::json& j, Timestamp& v) {
  if (j.is_null()) return;
  if (!j.is_string())
    throw DecodeError("Timestamp: want string, got " + std::string(j.type_name()));
  auto t = Timestamp::Parse(j.get_ref<const std::string&>());
  if (!t.ok()) throw DecodeError(t.error().Text());
  v = *t;
}

namespace {

constexpr auto kSessionDescriptionFields = std::make_tuple(Field("type", &SessionDescription::type),
                                                           Field("sdp", &SessionDescription::sdp));

constexpr auto kICECandidateFields =
    std::make_tuple(Field("candidate", &ICECandidate::candidate),
                    Field("sdpMid", &ICECandidate::sdp_mid, Put::kOmitEmpty),
                    Field("sdpMLineIndex", &ICECandidate::sdp_mline_index, Put::kOmitEmpty),
                    Field("usernameFragment", &ICECandidate::username_fragment, Put::kOmitEmpty));

constexpr auto kDeviceInfoFields =
    std::make_tuple(Field("id", &DeviceInfo::id), Field("name", &DeviceInfo::name),
                    Field("hostname", &DeviceInfo::hostname), Field("os", &DeviceInfo::os),
                    Field("screen", &DeviceInfo::screen), Field("online", &DeviceInfo::online),
                    Field("last_seen", &DeviceInfo::last_seen));

constexpr auto kMonitorInfoFields = std::make_tuple(
    Field("index", &MonitorInfo::index), Field("name", &MonitorInfo::name),
    Field("x", &MonitorInfo::x), Field("y", &MonitorInfo::y), Field("w", &MonitorInfo::width),
    Field("h", &MonitorInfo::height), Field("primary", &MonitorInfo::primary, Put::kOmitEmpty));

constexpr auto kICEServerFields = std::make_tuple(
    Field("urls", &ICEServer::urls), Field("username", &ICEServer::username, Put::kOmitEmpty),
    Field("credential", &ICEServer::credential, Put::kOmitEmpty));

}  // namespace

void to_json(nlohmann::ordered_json& j, const SessionDescription& v) {
  WriteFields(j, v, kSessionDescriptionFields);
}
void from_json(const nlohmann::json& j, SessionDescription& v) {
  ReadFields(j, v, "SessionDescription", kSessionDescriptionFields);
}

void to_json(nlohmann::ordered_json& j, const ICECandidate& v) {
  WriteFields(j, v, kICECandidateFields);
}
void from_json(const nlohmann::json& j, ICECandidate& v) {
  ReadFields(j, v, "ICECandidate", kICECandidateFields);
}

void to_json(nlohmann::ordered_json& j, const DeviceInfo& v) {
  WriteFields(j, v, kDeviceInfoFields);
}
void from_json(const nlohmann::json& j, DeviceInfo& v) {
  ReadFields(j, v, "DeviceInfo", kDeviceInfoFields);
}

void to_json(nlohmann::ordered_json& j, const MonitorInfo& v) {
  WriteFields(j, v, kMonitorInfoFields);
}
void from_json(const nlohmann::json& j, MonitorInfo& v) {
  ReadFields(j, v, "MonitorInfo", kMonitorInfoFields);
}

void to_json(nlohmann::ordered_json& j, const ICEServer& v) { WriteFields(j, v, kICEServerFields); }
void from_json(const nlohmann::json& j, ICEServer& v) {
  ReadFields(j, v, "ICEServer", kICEServerFields);
}

}  // namespace protocol
