#include <gtest/gtest.h>

#include "protocol/json.h"
#include "protocol/messages.h"

namespace protocol {
namespace {

TEST(ICEServerJsonTest, OmitsEmptyCredentialsAndReadsLists) {
  nlohmann::ordered_json j = std::vector<ICEServer>{
      {{"stun:stun.example.com:19302"}, "", ""},
      {{"turn:t.example.com:3478?transport=udp", "turns:t.example.com:5349"}, "u", "p"}};
  EXPECT_EQ(DumpJSON(j), R"([{"urls":["stun:stun.example.com:19302"]},{"urls":)"
                         R"(["turn:t.example.com:3478?transport=udp","turns:t.example.com:5349"],)"
                         R"("username":"u","credential":"p"}])");

  auto parsed = ParseJSON(R"([{"urls":["a",null],"username":"u","extra":1},{"urls":null},{}])");
  ASSERT_TRUE(parsed.ok());
  auto list = parsed->get<std::vector<ICEServer>>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (ICEServer{{"a", ""}, "u", ""}));
  EXPECT_EQ(list[1], ICEServer());

  for (const char* bad : {R"({"urls":"stun:x"})", R"({"urls":[1]})", R"({"username":5})", "[]"}) {
    ICEServer s;
    EXPECT_TRUE(FromJSON(*ParseJSON(bad), s)) << bad;
  }
}

}  // namespace
}  // namespace protocol
