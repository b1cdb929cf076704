// Structured log records on standard error: date, time, level, a short message, then each
// attribute as name=value. Values that would break the line apart are quoted.
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One name=value pair of a record.
class LogAttr {
 public:
  LogAttr(std::string_view key, std::string_view value) : key_(key), value_(value) {}
  LogAttr(std::string_view key, const std::string& value) : key_(key), value_(value) {}
  LogAttr(std::string_view key, const char* value) : key_(key), value_(value ? value : "") {}
  LogAttr(std::string_view key, bool value) : key_(key), value_(value ? "true" : "false") {}
  template <std::integral T>
  LogAttr(std::string_view key, T value) : key_(key), value_(std::to_string(value)) {}
  LogAttr(std::string_view key, double value);
  LogAttr(std::string_view key, const Error& err) : key_(key), value_(err.Text()) {}

  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }

 private:
  std::string key_;
  std::string value_;
};

void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs = {});
void Log(LogLevel level, std::string_view message, std::span<const LogAttr> attrs);

inline void LogDebug(std::string_view m, std::initializer_list<LogAttr> a = {}) {
  Log(LogLevel::kDebug, m, a);
}
inline void LogInfo(std::string_view m, std::initializer_list<LogAttr> a = {}) {
  Log(LogLevel::kInfo, m, a);
}
inline void LogWarn(std::string_view m, std::initializer_list<LogAttr> a = {}) {
  Log(LogLevel::kWarn, m, a);
}
inline void LogError(std::string_view m, std::initializer_list<LogAttr> a = {}) {
  Log(LogLevel::kError, m, a);
}

// Records below this level are dropped. The default is kInfo.
void SetLogLevel(LogLevel level);
// Parses "debug", "info", "warn" or "error" (any case).
bool ParseLogLevel(std::string_view text, LogLevel* level);

// Formats one record as the line written for it, without the line feed.
std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::initializer_list<LogAttr> attrs);
std::string FormatLogLine(LogLevel level, std::string_view message, std::span<const LogAttr> attrs);

// Sends finished lines (without line feed) somewhere other than standard error; tests use it.
// An empty function restores standard error. Returns the previous sink once no call of it is
// under way on any thread, so what it refers to may be freed then; must not be called from a
// sink.
using LogSink = std::function<void(const std::string& line)>;
LogSink SetLogSink(LogSink sink);

}  // namespace base
