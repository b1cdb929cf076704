// The stack's own messages (GLib's log, as libnice and webrtcbin use it, and GStreamer's debug
// log) go through the program's structured log at the matching level instead of reaching
// standard error raw. Credentials a message may carry (a TURN URL's user and password) are cut.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/strings.h"
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {
namespace {

// Longest message text kept; the stack can print whole SDP bodies.
constexpr size_t kMaxText = 2048;

base::LogLevel FromGLib(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return base::LogLevel::kError;
  if (flags & G_LOG_LEVEL_WARNING) return base::LogLevel::kWarn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return base::LogLevel::kInfo;
  return base::LogLevel::kDebug;
}

base::LogLevel FromGst(GstDebugLevel level) {
  switch (level) {
    case GST_LEVEL_ERROR:
      return base::LogLevel::kError;
    case GST_LEVEL_WARNING:
      return base::LogLevel::kWarn;
    default:
      return base::LogLevel::kDebug;
  }
}

// A server name that does not resolve is the same fault at every session: its warning is
// written once per text (up to a bound on the texts remembered).
bool RepeatsAnUnresolvedServer(base::LogLevel level, const std::string& text) {
  if (level != base::LogLevel::kWarn || text.find("resolve") == std::string::npos ||
      (base::ToLowerAscii(text).find("stun") == std::string::npos &&
       base::ToLowerAscii(text).find("turn") == std::string::npos)) {
    return false;
  }
  static std::mutex mu;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(mu);
  if (seen.count(text) > 0) return true;
  if (seen.size() < 64) seen.insert(text);
  return false;
}

void WriteStackMessage(base::LogLevel level, std::string_view domain, std::string_view message) {
  const std::string text = RedactCredentials(message);
  if (RepeatsAnUnresolvedServer(level, text)) return;
  base::Log(level, "stack message", {{"domain", domain}, {"message", text}});
}

GLogWriterOutput WriteGLib(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length != -1 || fields[i].value == nullptr) continue;  // not text
    const char* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = value;
    if (key == "MESSAGE") message = value;
  }
  WriteStackMessage(FromGLib(flags), domain.empty() ? "glib" : domain, message);
  return G_LOG_WRITER_HANDLED;
}

void WriteGst(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint,
              GObject*, GstDebugMessage* message, gpointer) {
  const gchar* text = gst_debug_message_get(message);
  WriteStackMessage(FromGst(level), gst_debug_category_get_name(category), text ? text : "");
}

}  // namespace

std::string RedactCredentials(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxText));
  size_t i = 0;
  while (i < text.size() && out.size() < kMaxText) {
    const size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, scheme + 3 - i));
    i = scheme + 3;
    // The authority ends at the first of these; a user part before it ends with '@'.
    const size_t end = text.find_first_of("/?# \t\r\n\"'", i);
    const std::string_view authority =
        text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append("REDACTED@");
      i += at + 1;
    }
  }
  if (out.size() > kMaxText) out.resize(kMaxText);
  return out;
}

void RouteGLibLogs() { g_log_set_writer_func(WriteGLib, nullptr, nullptr); }

// GStreamer's thresholds (GST_DEBUG) still choose what is written.
void RouteGstLogs() {
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(WriteGst, nullptr, nullptr);
}

}  // namespace rtc::internal
