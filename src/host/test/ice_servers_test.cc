#include "host/ice_servers.h"

#include <gtest/gtest.h>

#include "net/test/http_test_server.h"

namespace host {
namespace {

using net::testing::HttpTestServer;
using net::testing::RecordedRequest;
using net::testing::Reply;

TEST(ICEServerProviderTest, AsksWithTheDeviceTokenAndHandsOnTheList) {
  HttpTestServer server([](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"ice_servers":[
        {"urls":["stun:s.test:3478"]},
        {"urls":["turn:t.test:3478?transport=udp","turns:t.test:5349"],
         "username":"1700000000:dev","credential":"pw"},
        {"urls":["turn:lonely.test"],"credential":"orphan"}]})";
    return r;
  });
  auto provide = NewICEServerProvider(api::Client::FromBaseURL(server.BaseURL() + "//", "dtok"));
  // As listed: the credential without a user name is dropped on the way to the stack
  // (rtc::ICEServersFromList).
  std::vector<protocol::ICEServer> got = provide();
  EXPECT_EQ(got,
            (std::vector<protocol::ICEServer>{
                {{"stun:s.test:3478"}, "", ""},
                {{"turn:t.test:3478?transport=udp", "turns:t.test:5349"}, "1700000000:dev", "pw"},
                {{"turn:lonely.test"}, "", "orphan"}}));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/ice-servers");
  EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), "Bearer dtok");
  EXPECT_TRUE(reqs[0].body.empty());
  // Asked again for every peer connection.
  provide();
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ICEServerProviderTest, AnyFailureGivesNoServers) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"status", Reply{500, {}, R"({"error":"boom"})"}},
      {"not json", Reply{200, {}, "ice"}},
      {"empty list", Reply{200, {}, R"({"ice_servers":[]})"}},
      {"too slow",
       Reply{200, {}, R"({"ice_servers":[{"urls":["stun:x"]}]})", std::chrono::milliseconds(4000)}},
  };
  for (const Case& c : cases) {
    HttpTestServer server([&](const RecordedRequest&) { return c.reply; });
    auto provide = NewICEServerProvider(api::Client::FromBaseURL(server.BaseURL(), "t"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(provide().empty()) << c.name;
    // The 3 s deadline bounds the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3800)) << c.name;
  }
  auto provide = NewICEServerProvider(api::Client::FromBaseURL(
      "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()), "t"));
  EXPECT_TRUE(provide().empty());
}

}  // namespace
}  // namespace host
