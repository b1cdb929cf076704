// The signaling writer against a connection whose writes can be held back, as a server that has
// stopped reading holds them: senders never wait, a full queue drops the connection, and what
// is queued for one connection never reaches the next.
#include "host/conn_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/test/fakes.h"
#include "tests/support/log_capture.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

// Records what is written; while held, a write waits for release or its time limit (which then
// closes the connection, as the real client does).
class HeldSocket : public net::WebSocket {
 public:
  base::Result<std::string> ReadText() override { return net::kWSClosed; }
  base::Error WriteText(std::string_view text,
                        std::optional<net::Clock::duration> timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_) return net::kWSClosed;
    ++started_;
    cv_.notify_all();
    auto released = [&] { return !held_ || closed_; };
    if (timeout) {
      if (!cv_.wait_for(lock, *timeout, released)) {
        closed_ = true;
        cv_.notify_all();
        return base::Error::New("write timed out");
      }
    } else {
      cv_.wait(lock, released);
    }
    if (closed_) return net::kWSClosed;
    written_.push_back(nlohmann::json::parse(text).value("session_id", ""));
    cv_.notify_all();
    return {};
  }
  void SetReadDeadline(net::Clock::time_point) override {}
  void SetPingHandler(net::PingHandler) override {}
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = held;
    cv_.notify_all();
  }
  bool WaitStarted(int n, std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return started_ >= n; });
  }
  bool WaitWritten(size_t n, std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return written_.size() >= n; });
  }
  std::vector<std::string> Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool closed_ = false;
  int started_ = 0;
  std::vector<std::string> written_;
};

protocol::WSMessage Candidate(const std::string& sid) {
  protocol::WSMessage m;
  m.type = protocol::WSType::kCandidate;
  m.session_id = sid;
  m.candidate = protocol::ICECandidate{"candidate:1 1 udp 1 127.0.0.1 9 typ host", {}, {}, {}};
  return m;
}

std::vector<std::string> Names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(ConnWriterTest, SendersNeverWaitForAStalledServerAndOrderIsKept) {
  auto sock = std::make_shared<HeldSocket>();
  auto writer = std::make_shared<ConnWriter>();
  writer->Set(sock);
  sock->Hold(true);
  // Run on a task of its own, so that a sender that does wait fails the test instead of
  // hanging it; the release below lets it finish either way.
  auto sending = std::async(std::launch::async, [writer] {
    for (const std::string& sid : Names("s", 50)) writer->Send(Candidate(sid));
  });
  const bool returned = sending.wait_for(2s) == std::future_status::ready;
  sock->Hold(false);
  sending.wait();
  EXPECT_TRUE(returned) << "send waited for the held write";
  ASSERT_TRUE(sock->WaitWritten(50, 5s));
  EXPECT_EQ(sock->Written(), Names("s", 50));
  EXPECT_FALSE(sock->Closed());
}

TEST(ConnWriterTest, AFullQueueDropsTheConnectionAndTheNextOneStartsClean) {
  LogCapture logs;
  WriterLimits limits;
  limits.messages = 8;
  auto first = std::make_shared<HeldSocket>();
  ConnWriter writer(limits);
  writer.Set(first);
  first->Hold(true);
  writer.Send(Candidate("held"));
  ASSERT_TRUE(first->WaitStarted(1, 5s));
  for (const std::string& sid : Names("q", 8)) writer.Send(Candidate(sid));
  EXPECT_FALSE(first->Closed()) << "a queue at its limit is not yet full";
  writer.Send(Candidate("overflow"));
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(logs.Has({"WARN", "host signaling queue full", "type=candidate"})) << logs.All();
  writer.Send(Candidate("late"));  // the dropped connection takes nothing more
  EXPECT_TRUE(writer.Write(Candidate("late-write")).Is(net::kWSClosed));

  // As the reading task does after the loss: detach, then attach the new connection.
  writer.Set(nullptr);
  writer.Send(Candidate("detached"));
  auto second = std::make_shared<HeldSocket>();
  writer.Set(second);
  EXPECT_FALSE(writer.Write(Candidate("register")));
  writer.Send(Candidate("n1"));
  ASSERT_TRUE(second->WaitWritten(2, 5s));
  EXPECT_EQ(second->Written(), (std::vector<std::string>{"register", "n1"}));
  EXPECT_TRUE(first->Written().empty());
}

TEST(ConnWriterTest, QueuedMessagesNeverReachTheNextConnection) {
  auto first = std::make_shared<HeldSocket>();
  ConnWriter writer;
  writer.Set(first);
  first->Hold(true);
  for (const std::string& sid : Names("old", 5)) writer.Send(Candidate(sid));
  ASSERT_TRUE(first->WaitStarted(1, 5s));
  auto second = std::make_shared<HeldSocket>();
  first->Close();  // the reading task closes the old connection before it detaches it
  writer.Set(second);
  writer.Send(Candidate("new"));
  ASSERT_TRUE(second->WaitWritten(1, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(second->Written(), (std::vector<std::string>{"new"}));
}

TEST(ConnWriterTest, AWriteOverItsTimeLimitClosesTheConnectionWithOneRecord) {
  LogCapture logs;
  WriterLimits limits;
  limits.write_timeout = 100ms;
  auto sock = std::make_shared<HeldSocket>();
  ConnWriter writer(limits);
  writer.Set(sock);
  sock->Hold(true);
  for (const std::string& sid : Names("s", 5)) writer.Send(Candidate(sid));
  ASSERT_TRUE(logs.WaitFor({"WARN", "host signaling write", "type=candidate", "timed out"}, 5s))
      << logs.All();
  EXPECT_TRUE(sock->Closed());
  std::this_thread::sleep_for(100ms);
  int records = 0;
  for (size_t at = 0; (at = logs.All().find("host signaling write", at)) != std::string::npos;
       ++at) {
    ++records;
  }
  EXPECT_EQ(records, 1) << logs.All();
}

TEST(ConnWriterTest, DetachedWriterDropsSendsAndRefusesWrites) {
  ConnWriter writer;
  writer.Send(Candidate("nowhere"));
  EXPECT_TRUE(writer.Write(Candidate("nowhere")).Is(net::kWSClosed));
  auto sock = std::make_shared<HeldSocket>();
  writer.Set(sock);
  writer.Set(nullptr);
  writer.Send(Candidate("gone"));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sock->Written().empty());
}

}  // namespace
}  // namespace host
