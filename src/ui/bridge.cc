#include "ui/bridge.h"

#include <limits>

#include "base/quote.h"
#include "protocol/json.h"

namespace ui {
namespace internal {
namespace {

const char* TypeName(const nlohmann::json& j) {
  if (j.is_number_integer() || j.is_number_unsigned()) return "an integer";
  return j.type_name();
}

}  // namespace

base::Error DecodeArg(const nlohmann::json& j, std::string* out) {
  if (!j.is_string()) return base::Error::New(std::string("want a string, got ") + TypeName(j));
  *out = j.get<std::string>();
  return {};
}

base::Error DecodeArg(const nlohmann::json& j, bool* out) {
  if (!j.is_boolean()) return base::Error::New(std::string("want a boolean, got ") + TypeName(j));
  *out = j.get<bool>();
  return {};
}

base::Error DecodeArg(const nlohmann::json& j, int* out) {
  constexpr int64_t kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() > static_cast<uint64_t>(kMax)) {
      return base::Error::New("integer out of range");
    }
    *out = static_cast<int>(j.get<uint64_t>());
    return {};
  }
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v < kMin || v > kMax) return base::Error::New("integer out of range");
    *out = static_cast<int>(v);
    return {};
  }
  return base::Error::New(std::string("want an integer, got ") + TypeName(j));
}

}  // namespace internal

void Bridge::Add(const std::string& name, size_t arity, Handler handler) {
  if (entries_.emplace(name, Entry{arity, std::move(handler)}).second) order_.push_back(name);
}

Bridge::CallResult Bridge::Call(const std::string& name, std::string_view args_json) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    // The name comes from the page: shown quoted and cut short.
    return base::Error::New("unknown page function " + base::Quote(name.substr(0, 64)));
  }
  if (args_json.size() > kMaxCallBytes) {
    return base::Error::New(name + ": arguments too large (" + std::to_string(args_json.size()) +
                            " bytes, at most " + std::to_string(kMaxCallBytes) + ")");
  }
  base::Result<nlohmann::json> args = protocol::ParseJSON(args_json);
  if (!args.ok()) return base::Error::Wrap(name + ": arguments", args.error());
  if (!args->is_array()) return base::Error::New(name + ": arguments are not a JSON array");
  if (args->size() != it->second.arity) {
    return base::Error::New(name + ": want " + std::to_string(it->second.arity) +
                            " arguments, got " + std::to_string(args->size()));
  }
  return it->second.handler(*args);
}

base::Error Bridge::BindAll(platform::WebView& web_view) const {
  for (const std::string& name : order_) {
    base::Error err = web_view.Bind(
        name, [this, name](const std::string& args_json, platform::WebView::Reply reply) {
          reply(Call(name, args_json));
        });
    if (err) return base::Error::Wrap("bind " + name, err);
  }
  return {};
}

std::vector<std::string> Bridge::Names() const { return order_; }

}  // namespace ui
