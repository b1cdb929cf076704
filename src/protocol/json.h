// nlohmann/json adapters for the records other packages embed in their own JSON (the REST
// client's replies, the server's), and the small reading and writing helpers behind every record
// of this system, so that all of them follow the same rules:
//
// - writing: keys in field order, fields that are omitted when empty left out (PutOmitEmpty);
// - reading: unknown keys ignored, a missing key or null leaves the field empty, a wrong JSON
//   type is an error, integer fields take only numbers without fraction or exponent that fit the
//   field, float fields any finite number.
//
// The from_json adapters throw protocol::DecodeError (a std::runtime_error) when a value does not
// fit; nlohmann's get<T>() and get_to() pass it on. Use FromJSON for an error value instead.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "protocol/messages.h"

namespace protocol {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void to_json(nlohmann::ordered_json& j, const Timestamp& v);
void from_json(const nlohmann::json& j, Timestamp& v);
void to_json(nlohmann::ordered_json& j, const SessionDescription& v);
void from_json(const nlohmann::json& j, SessionDescription& v);
void to_json(nlohmann::ordered_json& j, const ICECandidate& v);
void from_json(const nlohmann::json& j, ICECandidate& v);
void to_json(nlohmann::ordered_json& j, const DeviceInfo& v);
void from_json(const nlohmann::json& j, DeviceInfo& v);
void to_json(nlohmann::ordered_json& j, const MonitorInfo& v);
void from_json(const nlohmann::json& j, MonitorInfo& v);
void to_json(nlohmann::ordered_json& j, const ICEServer& v);
void from_json(const nlohmann::json& j, ICEServer& v);
void to_json(nlohmann::ordered_json& j, const WSMessage& v);
void from_json(const nlohmann::json& j, WSMessage& v);
void to_json(nlohmann::ordered_json& j, const DCMessage& v);
void from_json(const nlohmann::json& j, DCMessage& v);
void to_json(nlohmann::ordered_json& j, const FileMessage& v);
void from_json(const nlohmann::json& j, FileMessage& v);

// Text that is not JSON: what ParseJSON's errors are (test with Error::Is), followed by where the
// parser stopped.
inline constexpr base::Sentinel kInvalidJSON{"invalid json"};

// Parses JSON text without throwing. Invalid JSON and invalid UTF-8 are errors (kInvalidJSON).
base::Result<nlohmann::json> ParseJSON(std::string_view text);

// Writes JSON the way the far side's encoder does: compact (indent < 0) or indented by that many
// blanks per level; "<", ">", "&", U+2028 and U+2029 inside strings as \u escapes; invalid UTF-8
// replaced by U+FFFD. Never throws.
std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);

// Decodes j into value with its from_json, turning a thrown error into an error value. The value
// keeps whatever was filled before the failure.
template <typename T>
base::Error FromJSON(const nlohmann::json& j, T& value) {
  try {
    from_json(j, value);
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
  return {};
}

// Adds key = value unless value is the empty value of its type (empty text, 0, false, an empty
// list, an absent optional).
template <typename T>
void PutOmitEmpty(nlohmann::ordered_json& j, const char* key, const T& value) {
  if constexpr (requires { value.has_value(); }) {
    if (value.has_value()) j[key] = *value;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value) j[key] = value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (value != 0) j[key] = value;
  } else {
    if (!value.empty()) j[key] = value;
  }
}

// Reads the fields of one JSON object by key. A null object reads as no fields at all; anything
// but an object or null is an error. Every reading method leaves its field alone when the key is
// missing or null. Like the far side's decoder, reading goes on after a field that does not fit,
// and the first such failure is kept.
class ObjectReader {
 public:
  // record names the object in error texts, e.g. "WSMessage".
  ObjectReader(const nlohmann::json& j, std::string_view record);

  void String(const char* key, std::string& out);
  void Bool(const char* key, bool& out);
  void Float(const char* key, double& out);
  template <std::integral T>
  void Int(const char* key, T& out) {
    if (const nlohmann::json* v = Find(key)) ReadInt(key, *v, out);
  }
  template <std::integral T>
  void OptionalInt(const char* key, std::optional<T>& out) {
    const nlohmann::json* v = Find(key);
    T n{};
    if (v != nullptr && ReadInt(key, *v, n)) out = n;
  }
  void OptionalString(const char* key, std::optional<std::string>& out);
  // A nested record, read with its from_json.
  template <typename T>
  void Record(const char* key, T& out) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    Nested(key, [&] { from_json(*v, out); });
  }
  // An optional nested record: null or missing leaves it absent.
  template <typename T>
  void OptionalRecord(const char* key, std::optional<T>& out) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    T record{};
    Nested(key, [&] { from_json(*v, record); });
    out = std::move(record);
  }
  // A list of records or of texts; null elements read as empty elements.
  template <typename T>
  void List(const char* key, std::vector<T>& out) {
    const nlohmann::json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return Fail(key, Mismatch(*v, "array"));
    Nested(key, [&] {
      std::vector<T> items;
      items.reserve(v->size());
      for (const auto& item : *v) {
        T element{};
        if constexpr (std::is_same_v<T, std::string>) {
          if (item.is_string()) {
            element = item.get<std::string>();
          } else if (!item.is_null()) {
            throw DecodeError(Mismatch(item, "string"));
          }
        } else if (!item.is_null()) {
          from_json(item, element);
        }
        items.push_back(std::move(element));
      }
      out = std::move(items);
    });
  }

  // The first failure, or the empty error.
  const base::Error& error() const { return error_; }
  // Throws DecodeError with the first failure, for use inside from_json.
  void ThrowIfFailed() const;

 private:
  // The value under key when present and not null.
  const nlohmann::json* Find(const char* key) const;
  template <std::integral T>
  bool ReadInt(const char* key, const nlohmann::json& v, T& out) {
    if (!v.is_number_integer()) {
      Fail(key, Mismatch(v, "integer"));
      return false;
    }
    // Values above int64's range come as number_unsigned.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (std::in_range<T>(u)) {
        out = static_cast<T>(u);
        return true;
      }
    } else {
      const auto s = v.get<int64_t>();
      if (std::in_range<T>(s)) {
        out = static_cast<T>(s);
        return true;
      }
    }
    Fail(key, "number " + v.dump() + " out of range");
    return false;
  }
  template <typename F>
  void Nested(const char* key, F&& read) {
    try {
      read();
    } catch (const std::exception& e) {
      Fail(key, e.what());
    }
  }
  void Fail(const char* key, const std::string& why);
  static std::string Mismatch(const nlohmann::json& v, const char* want);

  const nlohmann::json* object_ = nullptr;
  std::string record_;
  base::Error error_;
};

// The JSON form of a record, written down once as a table of its fields and used both ways:
//
//   constexpr auto kFields = std::make_tuple(Field("id", &Device::ID),
//                                            Field("name", &Device::Name, Put::kOmitEmpty));
//   WriteFields(j, device, kFields);          // in to_json
//   ReadFields(j, device, "Device", kFields);  // in from_json
//
// Each field is read with the ObjectReader method that fits its type (text, bool, floating
// point, integer, optional text or integer or record, list, nested record); an enum field is
// written and read as the name its Name and FromName give.
enum class Put {
  kAlways,          // key = value
  kOmitEmpty,       // left out when empty (PutOmitEmpty)
  kNullWhenAbsent,  // an optional: null when absent, never left out
};

template <typename R, typename M>
struct FieldSpec {
  const char* key;
  M R::*member;
  Put put;
};

template <typename R, typename M>
constexpr FieldSpec<R, M> Field(const char* key, M R::*member, Put put = Put::kAlways) {
  return {key, member, put};
}

namespace internal {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename M>
void ReadField(ObjectReader& r, const char* key, M& out) {
  if constexpr (std::is_same_v<M, std::string>) {
    r.String(key, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    r.Bool(key, out);
  } else if constexpr (std::is_floating_point_v<M>) {
    r.Float(key, out);
  } else if constexpr (std::is_integral_v<M>) {
    r.Int(key, out);
  } else if constexpr (std::is_enum_v<M>) {
    std::string name;
    r.String(key, name);
    FromName(name, out);
  } else if constexpr (IsOptional<M>::value) {
    using T = typename M::value_type;
    if constexpr (std::is_same_v<T, std::string>) {
      r.OptionalString(key, out);
    } else if constexpr (std::is_integral_v<T>) {
      r.OptionalInt(key, out);
    } else {
      r.OptionalRecord(key, out);
    }
  } else if constexpr (IsVector<M>::value) {
    r.List(key, out);
  } else {
    r.Record(key, out);
  }
}

// Whether PutOmitEmpty knows the empty value of M.
template <typename M>
concept HasEmptyValue = IsOptional<M>::value || std::is_arithmetic_v<M> || requires(const M& m) {
  m.empty();
};

template <typename M>
void WriteField(nlohmann::ordered_json& j, const char* key, const M& value, Put put) {
  if constexpr (HasEmptyValue<M>) {
    if (put == Put::kOmitEmpty) return PutOmitEmpty(j, key, value);
  }
  if constexpr (std::is_enum_v<M>) {
    j[key] = std::string(Name(value));
  } else if constexpr (IsOptional<M>::value) {
    if (value.has_value()) {
      j[key] = *value;
    } else {
      j[key] = nullptr;
    }
  } else {
    j[key] = value;
  }
}

}  // namespace internal

// Writes the fields in table order.
template <typename R, typename... Fs>
void WriteFields(nlohmann::ordered_json& j, const R& value, const std::tuple<Fs...>& fields) {
  j = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... f) { (internal::WriteField(j, f.key, value.*f.member, f.put), ...); },
      fields);
}

// Reads the fields with r, keeping its first failure.
template <typename R, typename... Fs>
void ReadFields(ObjectReader& r, R& value, const std::tuple<Fs...>& fields) {
  std::apply([&](const auto&... f) { (internal::ReadField(r, f.key, value.*f.member), ...); },
             fields);
}

// Reads the fields of j (record names it in error texts) and throws DecodeError on a failure,
// for use in from_json.
template <typename R, typename... Fs>
void ReadFields(const nlohmann::json& j, R& value, std::string_view record,
                const std::tuple<Fs...>& fields) {
  ObjectReader r(j, record);
  ReadFields(r, value, fields);
  r.ThrowIfFailed();
}

}  // namespace protocol
