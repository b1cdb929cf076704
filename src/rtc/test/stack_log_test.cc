// The stack's own messages reach the program's log, at their level and without credentials.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {
namespace {

TEST(StackLogTest, URLCredentialsAreCut) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"turn://user:p%40ss@turn.example.org:3478?transport=udp x",
       "turn://REDACTED@turn.example.org:3478?transport=udp x"},
      {"a turns://u:p@h:5349 and stun://h:3478", "a turns://REDACTED@h:5349 and stun://h:3478"},
      {"https://host/path@not-user", "https://host/path@not-user"},
      {"ws://a@b@c/x", "ws://REDACTED@c/x"},
      {"ends with scheme://", "ends with scheme://"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactCredentials(c.in), c.out) << c.in;
  EXPECT_EQ(RedactCredentials(std::string(100000, 'x')).size(), 2048u);
}

TEST(StackLogTest, GLibMessagesGoThroughTheLog) {
  ASSERT_FALSE(EnsureStack());
  std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink prev = base::SetLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  });
  g_log("libnice", G_LOG_LEVEL_WARNING, "Can't resolve server turn://alice:secret@relay.test:3478");
  g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "object is not a thing");
  g_log("libnice", G_LOG_LEVEL_DEBUG, "chatter");
  base::SetLogSink(prev);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN stack message domain=libnice"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("turn://REDACTED@relay.test:3478"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ERROR stack message domain=GLib-GObject"), std::string::npos)
      << lines[1];
}

TEST(StackLogTest, AnUnresolvedServerIsLoggedOncePerText) {
  ASSERT_FALSE(EnsureStack());
  std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink prev = base::SetLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  });
  for (int session = 0; session < 3; ++session) {
    g_log("libnice", G_LOG_LEVEL_WARNING, "Can't resolve STUN server stun.once.test");
    g_log("libnice", G_LOG_LEVEL_WARNING, "Can't resolve STUN server stun.other.test");
    g_log("libnice", G_LOG_LEVEL_WARNING, "another warning");
  }
  base::SetLogSink(prev);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("stun.once.test"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("stun.other.test"), std::string::npos) << lines[1];
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("another warning"), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace rtc::internal
