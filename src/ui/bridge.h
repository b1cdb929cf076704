// The page's calls into the application: a table of named page functions, each with the types
// of its arguments. A call's arguments arrive as one JSON array text; the bridge checks the
// count and every type before the handler runs, and answers with the handler's JSON result
// ("null" for handlers without one) or an error text that rejects the page's promise.
//
// Threads: Add before BindAll; Call and the bound handlers run on the window thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "platform/webview.h"
#include "ui/state.h"

namespace ui {

// The largest argument text a call may carry; the page sends addresses, names and codes only.
inline constexpr size_t kMaxCallBytes = 64 * 1024;

namespace internal {
// Reads one argument; the error says what was expected.
base::Error DecodeArg(const nlohmann::json& j, std::string* out);
base::Error DecodeArg(const nlohmann::json& j, bool* out);
base::Error DecodeArg(const nlohmann::json& j, int* out);

inline std::string EncodeResult(const ActionResult& r) { return EncodeActionResult(r); }
}  // namespace internal

class Bridge {
 public:
  using CallResult = base::Result<std::string>;

  // Adds the page function name whose arguments have the types A... (std::string, bool, int);
  // fn takes them and returns void or ActionResult.
  template <typename... A, typename F>
  void Add(const std::string& name, F fn) {
    Add(name, sizeof...(A), [fn = std::move(fn), name](const nlohmann::json& args) -> CallResult {
      return Invoke<A...>(name, fn, args, std::index_sequence_for<A...>{});
    });
  }

  // One call: checks the arguments and runs the handler.
  CallResult Call(const std::string& name, std::string_view args_json) const;
  // Binds every function into the web view, each answering through its Reply; stops at the
  // first failure, "bind NAME: cause".
  [[nodiscard]] base::Error BindAll(platform::WebView& web_view) const;
  std::vector<std::string> Names() const;

 private:
  using Handler = std::function<CallResult(const nlohmann::json& args)>;
  struct Entry {
    size_t arity = 0;
    Handler handler;
  };

  void Add(const std::string& name, size_t arity, Handler handler);

  template <typename... A, typename F, size_t... I>
  static CallResult Invoke(const std::string& name, const F& fn, const nlohmann::json& args,
                           std::index_sequence<I...>) {
    std::tuple<A...> values;
    base::Error err;
    // Stops at the first argument that does not fit.
    ((err ? void() : void(err = DecodeAt(name, I, args[I], &std::get<I>(values)))), ...);
    if (err) return err;
    using R = decltype(std::apply(fn, values));
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, std::move(values));
      return std::string("null");
    } else {
      return internal::EncodeResult(std::apply(fn, std::move(values)));
    }
  }
  template <typename T>
  static base::Error DecodeAt(const std::string& name, size_t index, const nlohmann::json& j,
                              T* out) {
    base::Error err = internal::DecodeArg(j, out);
    if (!err) return err;
    return base::Error::Wrap(name + ": argument " + std::to_string(index + 1), err);
  }

  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
};

}  // namespace ui
