#include "base/log.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/quote.h"

namespace base {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// The installed sink and the calls of it under way, so that replacing it can wait for them.
struct SinkEntry {
  LogSink fn;
  int calls = 0;
};
struct SinkState {
  std::mutex mu;
  std::condition_variable idle;
  std::shared_ptr<SinkEntry> current;
};
SinkState& Sinks() {
  static auto* s = new SinkState;
  return *s;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

void AppendValue(std::string& line, const std::string& v) {
  if (NeedsQuote(v)) {
    line += Quote(v);
  } else {
    line += v;
  }
}

}  // namespace

LogAttr::LogAttr(std::string_view key, double value) : key_(key) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  value_ = buf;
}

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool ParseLogLevel(std::string_view text, LogLevel* level) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "debug")
    *level = LogLevel::kDebug;
  else if (t == "info")
    *level = LogLevel::kInfo;
  else if (t == "warn" || t == "warning")
    *level = LogLevel::kWarn;
  else if (t == "error")
    *level = LogLevel::kError;
  else
    return false;
  return true;
}

std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::initializer_list<LogAttr> attrs) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = stamp;
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += message;
  for (const LogAttr& a : attrs) {
    line += ' ';
    line += a.key();
    line += '=';
    AppendValue(line, a.value());
  }
  return line;
}

void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) {
  if (static_cast<int>(level) < g_level.load()) return;
  const std::string line = FormatLogLine(level, message, attrs);
  SinkState& state = Sinks();
  std::shared_ptr<SinkEntry> entry;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    entry = state.current;
    if (entry) ++entry->calls;
  }
  if (!entry) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  entry->fn(line);
  {
    std::lock_guard<std::mutex> lock(state.mu);
    --entry->calls;
  }
  state.idle.notify_all();
}

LogSink SetLogSink(LogSink sink) {
  SinkState& state = Sinks();
  std::unique_lock<std::mutex> lock(state.mu);
  std::shared_ptr<SinkEntry> old = std::move(state.current);
  if (sink) state.current = std::make_shared<SinkEntry>(SinkEntry{std::move(sink)});
  if (old == nullptr) return nullptr;
  // Whoever installed the old sink may free what it refers to once this returns.
  state.idle.wait(lock, [&] { return old->calls == 0; });
  return std::move(old->fn);
}

}  // namespace base
