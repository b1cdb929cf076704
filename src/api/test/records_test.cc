#include "api/records.h"

#include <gtest/gtest.h>

#include "protocol/json.h"

namespace api {
namespace {

template <typename T>
base::Result<T> Decode(std::string_view text) {
  auto j = protocol::ParseJSON(text);
  if (!j.ok()) return j.error();
  T v{};
  if (base::Error err = protocol::FromJSON(*j, v)) return err;
  return v;
}

protocol::Timestamp Time(std::string_view text) {
  auto t = protocol::Timestamp::Parse(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.value_or(protocol::Timestamp());
}

TEST(RecordsTest, ReadsTheServersAnswers) {
  auto status = Decode<AuthStatus>(
      R"({"setup_required":false,"authenticated":true,"extra":[1],
          "user":{"id":"u1","username":"ann","role":"admin","created_at":"x"}})");
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_TRUE(status->authenticated);
  ASSERT_TRUE(status->user.has_value());
  EXPECT_EQ(*status->user, (User{"u1", "ann", "admin"}));

  status = Decode<AuthStatus>(R"({"setup_required":true,"authenticated":false,"user":null})");
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->setup_required);
  EXPECT_FALSE(status->user.has_value());

  auto issued = Decode<IssuedDevice>(
      R"({"device":{"id":"d1","name":"PC","hostname":"pc","os":"windows","screen":"1920x1080",
          "online":false,"last_seen":"2024-05-01T10:00:00.5+09:00"},
          "token":"devtok","ws_url":"wss://h/ws"})");
  ASSERT_TRUE(issued.ok()) << issued.error().Text();
  EXPECT_EQ(issued->device.id, "d1");
  EXPECT_TRUE(issued->device.last_seen.SameInstant(Time("2024-05-01T01:00:00.5Z")));
  EXPECT_EQ(issued->token, "devtok");
  EXPECT_EQ(issued->ws_url, "wss://h/ws");

  auto invites = Decode<InviteList>(
      R"({"invites":[
          {"code_hash":"h1","created_at":"2024-01-01T00:00:00Z","expires_at":"2024-01-08T00:00:00Z",
           "used_at":null},
          {"code_hash":"h2","created_at":"2024-01-01T00:00:00Z","expires_at":"2024-01-08T00:00:00Z",
           "used_at":"2024-01-02T03:04:05Z","used_by":"bob"}]})");
  ASSERT_TRUE(invites.ok()) << invites.error().Text();
  ASSERT_EQ(invites->invites.size(), 2u);
  EXPECT_FALSE(invites->invites[0].used_at.has_value());
  EXPECT_EQ(invites->invites[0].used_by, "");
  ASSERT_TRUE(invites->invites[1].used_at.has_value());
  EXPECT_EQ(*invites->invites[1].used_at, Time("2024-01-02T03:04:05Z"));
  EXPECT_EQ(invites->invites[1].used_by, "bob");

  auto sessions = Decode<SessionList>(
      R"({"sessions":[{"id":"s1","device_id":"d1","device_name":"PC",
          "started_at":"2024-01-01T00:00:00Z","ended_at":null}]})");
  ASSERT_TRUE(sessions.ok()) << sessions.error().Text();
  ASSERT_EQ(sessions->sessions.size(), 1u);
  EXPECT_FALSE(sessions->sessions[0].ended_at.has_value());
  EXPECT_EQ(sessions->sessions[0].end_reason, "");

  auto ice = Decode<ICEServerList>(
      R"({"ice_servers":[{"urls":["stun:s:3478"]},
          {"urls":["turn:t:3478?transport=udp"],"username":"u","credential":"p"}]})");
  ASSERT_TRUE(ice.ok()) << ice.error().Text();
  ASSERT_EQ(ice->ice_servers.size(), 2u);
  EXPECT_EQ(ice->ice_servers[1], (protocol::ICEServer{{"turn:t:3478?transport=udp"}, "u", "p"}));
}

TEST(RecordsTest, MissingOrNullListsReadAsEmpty) {
  for (std::string_view text : {"{}", R"({"devices":null})", R"({"devices":[]})"}) {
    auto devices = Decode<DeviceList>(text);
    ASSERT_TRUE(devices.ok()) << text;
    EXPECT_TRUE(devices->devices.empty());
  }
  auto sessions = Decode<SessionList>(R"({"other":[1]})");
  ASSERT_TRUE(sessions.ok());
  EXPECT_TRUE(sessions->sessions.empty());
}

TEST(RecordsTest, RejectsValuesThatDoNotFit) {
  EXPECT_FALSE(Decode<AuthResult>(R"({"token":5})").ok());
  EXPECT_FALSE(Decode<AuthResult>(R"({"user":"ann"})").ok());
  EXPECT_FALSE(Decode<AuthStatus>(R"({"authenticated":"yes"})").ok());
  EXPECT_FALSE(Decode<DeviceList>(R"({"devices":{}})").ok());
  EXPECT_FALSE(Decode<DeviceList>(R"([])").ok());
  EXPECT_FALSE(Decode<SessionInfo>(R"({"started_at":"yesterday"})").ok());
  EXPECT_FALSE(Decode<InviteInfo>(R"({"used_at":17})").ok());
}

TEST(RecordsTest, WritesTheServersForm) {
  SessionInfo running{"s1", "d1", "PC", Time("2024-01-01T00:00:00Z"), std::nullopt, ""};
  EXPECT_EQ(protocol::DumpJSON(running), R"({"id":"s1","device_id":"d1","device_name":"PC",)"
                                         R"("started_at":"2024-01-01T00:00:00Z","ended_at":null})");
  SessionInfo ended = running;
  ended.ended_at = Time("2024-01-01T01:00:00.25+09:00");
  ended.end_reason = "viewer_left";
  InviteInfo used{"h", Time("2024-01-01T00:00:00Z"), Time("2024-01-08T00:00:00Z"),
                  Time("2024-01-02T00:00:00Z"), "bob"};
  InviteInfo open{"h", Time("2024-01-01T00:00:00Z"), Time("2024-01-08T00:00:00Z"), std::nullopt,
                  ""};
  EXPECT_EQ(protocol::DumpJSON(open), R"({"code_hash":"h","created_at":"2024-01-01T00:00:00Z",)"
                                      R"("expires_at":"2024-01-08T00:00:00Z","used_at":null})");
  AuthStatus anonymous{true, false, std::nullopt, {}};
  EXPECT_EQ(protocol::DumpJSON(anonymous),
            R"({"setup_required":true,"authenticated":false,"user":null})");

  // What is written reads back the same.
  EXPECT_EQ(Decode<SessionInfo>(protocol::DumpJSON(ended)).value_or({}), ended);
  EXPECT_EQ(Decode<InviteInfo>(protocol::DumpJSON(used)).value_or({}), used);
  AuthStatus signed_in{false, true, User{"u", "ann", "user"}, {kFeatureDeviceRename}};
  EXPECT_EQ(Decode<AuthStatus>(protocol::DumpJSON(signed_in)).value_or({}), signed_in);
}

}  // namespace
}  // namespace api
