// A server on an ephemeral loopback port with a clock the test can move, and the steps most
// tests start with (an administrator, a device, a registered host, a greeted viewer).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "server.h"
#include "test_client.h"

namespace server::testing {

// What CreateDevice returns and RegisterHost logs in with. Both members are empty if the server's
// answer was not a JSON object.
struct IssuedDeviceForTest {
  std::string id;
  std::string token;
};

// Tests adjust config_, call StartServer, and only then use the helpers, which all need the
// running server's port. Helpers that return a value report problems with EXPECT, because ASSERT
// compiles only in functions returning void; after a failure they go on or return an empty value
// or null.
class ServerTest : public ::testing::Test {
 protected:
  // Configuration changes before StartServer.
  ServerConfig config_;
  // Atomic because the server may read the clock on its own threads while the test moves it. It is
  // declared before server_, so it is destroyed after it and outlives the clock's last reader.
  std::atomic<int64_t> clock_offset_{0};
  std::unique_ptr<Server> server_;

  ServerTest() {
    config_.listen.host = "127.0.0.1";
    // Port 0 lets the system pick a free port; port() tells which one it was.
    config_.listen.port = 0;
    config_.listen.io_threads = 2;
    config_.listen.handler_threads = 2;
    // The offset is read on each call, so Advance also affects a server that is already running.
    config_.clock = [this] { return SystemNow() + clock_offset_.load(); };
  }

  void StartServer() {
    auto s = Server::Start(config_);
    // A failed start returns only from this function and leaves server_ null, which TearDown
    // allows for.
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  uint16_t port() const { return server_->Port(); }
  // Steps add up: Advance(5) and then Advance(7) leave the clock 12 ahead of the system's.
  void Advance(int64_t ns) { clock_offset_ += ns; }

  HttpResult Call(const std::string& method, const std::string& target,
                  const std::string& body = "", const std::string& token = "") {
    return Http(port(), method, target, body, token);
  }
  HttpResult Call(const std::string& method, const std::string& target, const std::string& body,
                  const std::string& token, const HttpExtra& extra) {
    return Http(port(), method, target, body, token, extra);
  }
  static std::string Creds(const std::string& user, const std::string& password,
                           const std::string& invite = "") {
    nlohmann::json j{{"username", user}, {"password", password}};
    // Without an invite the member is left out altogether, not sent as an empty string.
    if (!invite.empty()) j["invite_code"] = invite;
    return j.dump();
  }

  // The administrator's session token.
  std::string SetupAdmin(const std::string& name = "admin") {
    HttpResult r = Call("POST", "/api/auth/setup", Creds(name, "password1"));
    EXPECT_EQ(r.status, 200) << r.body;
    // value() throws on JSON that is not an object, so such an answer becomes an empty token and
    // the test fails on the status above instead.
    return r.json.is_object() ? r.json.value("token", "") : "";
  }
  // A second account made through an invite; its session token.
  std::string RegisterUser(const std::string& admin_token, const std::string& name) {
    HttpResult inv = Call("POST", "/api/auth/invites", "", admin_token);
    EXPECT_EQ(inv.status, 201) << inv.body;
    HttpResult r =
        Call("POST", "/api/auth/register", Creds(name, "password2", inv.json.value("code", "")));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.is_object() ? r.json.value("token", "") : "";
  }
  IssuedDeviceForTest CreateDevice(const std::string& token, const std::string& name = "pc") {
    HttpResult r = Call("POST", "/api/devices", nlohmann::json{{"name", name}}.dump(), token);
    EXPECT_EQ(r.status, 201) << r.body;
    if (!r.json.is_object()) return {};
    // The id is nested under "device", while the token stands beside it at the top level.
    return {r.json["device"].value("id", ""), r.json.value("token", "")};
  }

  std::unique_ptr<WsClient> Dial(WsClient::Options options = {}) {
    auto c = WsClient::Connect(port(), std::move(options));
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }
  // A host connection that has been answered "registered".
  std::unique_ptr<WsClient> RegisterHost(const IssuedDeviceForTest& d) {
    auto c = Dial();
    if (!c) return nullptr;
    protocol::WSMessage m;
    m.type = protocol::WSType::kRegister;
    m.token = d.token;
    m.device_id = d.id;
    // An id of "abcd1234" gives "host-abcd"; a shorter id is used whole.
    m.hostname = "host-" + d.id.substr(0, 4);
    m.os = "windows";
    m.screen = "1920x1080";
    // Send returns something that is true on failure, hence the EXPECT_FALSE.
    EXPECT_FALSE(c->Send(m));
    // Waiting for the answer means the host is registered before the test goes on, and takes the
    // answer off the connection, so the test's first Next sees what comes after it.
    auto r = c->Next();
    EXPECT_TRUE(r.ok() && r->type == protocol::WSType::kRegistered)
        << (r.ok() ? std::string(protocol::Name(r->type)) : r.error().Text());
    return c;
  }
  // A viewer connection after "hello_ok"; the first "devices" is left in *devices when given.
  std::unique_ptr<WsClient> GreetViewer(const std::string& token,
                                        protocol::WSMessage* devices = nullptr) {
    // The same token goes into the header and the hello message; the server refuses a connection
    // where the two disagree.
    auto c = Dial({.bearer = token});
    if (!c) return nullptr;
    protocol::WSMessage m;
    m.type = protocol::WSType::kHello;
    m.token = token;
    EXPECT_FALSE(c->Send(m));
    auto ok = c->Next();
    EXPECT_TRUE(ok.ok() && ok->type == protocol::WSType::kHelloOk)
        << (ok.ok() ? std::string(protocol::Name(ok->type)) : ok.error().Text());
    // Read even when the caller doesn't want it, or it would turn up as the answer to the test's
    // first request.
    auto list = c->Next();
    EXPECT_TRUE(list.ok() && list->type == protocol::WSType::kDevices);
    if (devices && list.ok()) *devices = *list;
    return c;
  }
};

// The log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object and may be called from server threads, hence the
    // mutex. Captured lines are not passed on to the previous sink.
    previous_ = base::SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  // Puts back the sink found at construction, so nested captures must end in reverse order.
  ~LogCapture() { base::SetLogSink(previous_); }
  // Returns a copy, so Text and Count can walk the lines without holding the lock while the server
  // goes on logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string Text() {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }
  size_t Count(const std::string& needle) {
    size_t n = 0;
    // Adds 1 for a matching line however often the text occurs in it, so this counts lines, not
    // occurrences.
    for (const auto& l : Lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink previous_;
};

inline protocol::WSMessage WS(protocol::WSType type, std::string session_id = "") {
  protocol::WSMessage m;
  m.type = type;
  m.session_id = std::move(session_id);
  return m;
}

}  // namespace server::testing
