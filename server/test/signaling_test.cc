#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/log_throttle.h"
#include "server_fixture.h"
#include "tests/support/eventually.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;
using protocol::WSMessage;

class SignalingTest : public ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    admin_ = SetupAdmin();
    device_ = CreateDevice(admin_, "office");
  }

  // Connects viewer to host and returns the session id both sides agree on.
  std::string Connect(WsClient& viewer, WsClient& host) {
    WSMessage c = WS(protocol::WSType::kConnect);
    c.device_id = device_.id;
    EXPECT_FALSE(viewer.Send(c));
    auto vc = host.Next();
    EXPECT_TRUE(vc.ok() && vc->type == protocol::WSType::kViewerConnected);
    EXPECT_TRUE(vc.ok() && !vc->viewer_id.empty());  // the host caps sessions per viewer by it
    auto connected = viewer.NextSkippingDevices();
    EXPECT_TRUE(connected.ok() && connected->type == protocol::WSType::kConnected);
    if (!vc.ok() || !connected.ok()) return "";
    EXPECT_EQ(connected->session_id, vc->session_id);
    EXPECT_EQ(connected->device_id, device_.id);
    return vc->session_id;
  }

  std::string admin_;
  IssuedDeviceForTest device_;
};

TEST_F(SignalingTest, FullSessionRelaysInOrderAndIsRecorded) {
  WSMessage devices;
  auto viewer = GreetViewer(admin_, &devices);
  ASSERT_EQ(devices.devices.size(), 1u);
  EXPECT_FALSE(devices.devices[0].online);

  auto host = RegisterHost(device_);
  // The viewer hears about the device coming online.
  auto online = viewer->Next();
  ASSERT_TRUE(online.ok());
  ASSERT_EQ(online->type, protocol::WSType::kDevices);
  ASSERT_EQ(online->devices.size(), 1u);
  EXPECT_TRUE(online->devices[0].online);
  EXPECT_EQ(online->devices[0].screen, "1920x1080");
  EXPECT_EQ(online->devices[0].os, "windows");

  const std::string sid = Connect(*viewer, *host);
  ASSERT_FALSE(sid.empty());

  WSMessage offer = WS(protocol::WSType::kOffer, sid);
  offer.sdp = protocol::SessionDescription{"offer", "v=0 offer"};
  offer.token = "must not travel";
  ASSERT_FALSE(viewer->Send(offer));
  auto got_offer = host->Next();
  ASSERT_TRUE(got_offer.ok());
  EXPECT_EQ(got_offer->type, protocol::WSType::kOffer);
  EXPECT_EQ(got_offer->session_id, sid);
  EXPECT_EQ(got_offer->sdp->sdp, "v=0 offer");
  EXPECT_TRUE(got_offer->token.empty());

  WSMessage answer = WS(protocol::WSType::kAnswer, sid);
  answer.sdp = protocol::SessionDescription{"answer", "v=0 answer"};
  ASSERT_FALSE(host->Send(answer));
  auto got_answer = viewer->NextSkippingDevices();
  ASSERT_TRUE(got_answer.ok());
  EXPECT_EQ(got_answer->type, protocol::WSType::kAnswer);
  EXPECT_EQ(got_answer->sdp->sdp, "v=0 answer");

  // Candidates both ways, optional members kept as they were; one without a candidate is dropped.
  WSMessage empty = WS(protocol::WSType::kCandidate, sid);
  ASSERT_FALSE(viewer->Send(empty));
  WSMessage vcand = WS(protocol::WSType::kCandidate, sid);
  vcand.candidate = protocol::ICECandidate{"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "",
                                           std::nullopt, std::nullopt};
  ASSERT_FALSE(viewer->Send(vcand));
  auto hc = host->Next();
  ASSERT_TRUE(hc.ok());
  EXPECT_EQ(hc->type, protocol::WSType::kCandidate);
  EXPECT_EQ(*hc->candidate, *vcand.candidate);
  WSMessage hcand = WS(protocol::WSType::kCandidate, sid);
  hcand.candidate = protocol::ICECandidate{"candidate:2 1 udp 1 127.0.0.1 6000 typ host", "0",
                                           uint16_t{0}, std::string("uf")};
  ASSERT_FALSE(host->Send(hcand));
  auto vc = viewer->NextSkippingDevices();
  ASSERT_TRUE(vc.ok());
  EXPECT_EQ(*vc->candidate, *hcand.candidate);

  ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kBye, sid)));
  auto closed = host->Next();
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed->type, protocol::WSType::kSessionClosed);
  EXPECT_EQ(closed->session_id, sid);

  // After the session is over nothing more is relayed in it.
  ASSERT_FALSE(viewer->Send(vcand));
  auto refused = viewer->NextSkippingDevices();
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->code, "session_not_found");
  EXPECT_FALSE(host->Next(200ms).ok());

  HttpResult history = Call("GET", "/api/sessions?limit=10", "", admin_);
  ASSERT_EQ(history.status, 200);
  ASSERT_EQ(history.json["sessions"].size(), 1u);
  const auto& s = history.json["sessions"][0];
  EXPECT_EQ(s["id"], sid);
  EXPECT_EQ(s["device_id"], device_.id);
  EXPECT_EQ(s["device_name"], "office");
  EXPECT_TRUE(s["ended_at"].is_string());
  EXPECT_FALSE(s.value("end_reason", "").empty());
}

TEST_F(SignalingTest, EitherSideEndingTellsTheOther) {
  auto host = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);

  // The host ends the session: the viewer gets "closed" with the host's reason.
  std::string sid = Connect(*viewer, *host);
  WSMessage sc = WS(protocol::WSType::kSessionClosed, sid);
  sc.reason = "ice failed";
  ASSERT_FALSE(host->Send(sc));
  auto closed = viewer->NextSkippingDevices();
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed->type, protocol::WSType::kClosed);
  EXPECT_EQ(closed->reason, "ice failed");

  // The viewer goes away: the host gets "viewer_disconnected".
  sid = Connect(*viewer, *host);
  viewer->Close();
  auto gone = host->Next();
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->type, protocol::WSType::kViewerDisconnected);
  EXPECT_EQ(gone->session_id, sid);

  // The host goes away: the viewer gets "closed" with a reason and sees the device offline.
  auto viewer2 = GreetViewer(admin_);
  sid = Connect(*viewer2, *host);
  host->Close();
  auto c2 = viewer2->NextSkippingDevices();
  ASSERT_TRUE(c2.ok());
  EXPECT_EQ(c2->type, protocol::WSType::kClosed);
  EXPECT_FALSE(c2->reason.empty());
  auto list = viewer2->Next();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->type, protocol::WSType::kDevices);
  EXPECT_FALSE(list->devices.at(0).online);
  EXPECT_FALSE(list->devices.at(0).last_seen.IsZero());
}

TEST_F(SignalingTest, ConnectErrorsNameTheCause) {
  auto viewer = GreetViewer(admin_);
  struct Case {
    std::string device_id, code;
  } cases[] = {{device_.id, "device_offline"}, {"no-such-device", "not_found"}, {"", "not_found"}};
  for (const auto& c : cases) {
    WSMessage m = WS(protocol::WSType::kConnect);
    m.device_id = c.device_id;
    ASSERT_FALSE(viewer->Send(m));
    auto e = viewer->NextSkippingDevices();
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->type, protocol::WSType::kError);
    EXPECT_EQ(e->code, c.code) << c.device_id;
    EXPECT_FALSE(e->message.empty());
  }
}

TEST_F(SignalingTest, SecondHostReplacesTheFirst) {
  auto first = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);
  const std::string sid = Connect(*viewer, *first);
  auto second = RegisterHost(device_);
  auto e = first->Next();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->type, protocol::WSType::kError);
  EXPECT_EQ(e->code, "replaced");
  EXPECT_TRUE(first->WaitClosed());
  // The old host's session is over for the viewer, and the new host takes sessions.
  auto closed = viewer->NextSkippingDevices();
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed->type, protocol::WSType::kClosed);
  EXPECT_FALSE(Connect(*viewer, *second).empty());
}

TEST_F(SignalingTest, RejectedCredentialsCloseTheConnection) {
  struct Case {
    std::string name;
    std::string bearer;
    WSMessage first;
  };
  WSMessage bad_host = WS(protocol::WSType::kRegister);
  bad_host.token = "not-a-device-token";
  WSMessage wrong_id = WS(protocol::WSType::kRegister);
  wrong_id.token = device_.token;
  wrong_id.device_id = "another-device";
  WSMessage bad_viewer = WS(protocol::WSType::kHello);
  bad_viewer.token = "not-a-session-token";
  WSMessage mismatch = WS(protocol::WSType::kHello);
  mismatch.token = admin_;
  WSMessage device_as_viewer = WS(protocol::WSType::kHello);
  device_as_viewer.token = device_.token;
  const Case cases[] = {
      {"unknown device token", "", bad_host},
      {"token of another device id", "", wrong_id},
      {"unknown session token", "", bad_viewer},
      {"header and hello disagree", "other", mismatch},
      {"device token as session", "", device_as_viewer},
      {"connect before hello", admin_, WS(protocol::WSType::kConnect)},
  };
  for (const auto& c : cases) {
    auto ws = Dial({.bearer = c.bearer});
    ASSERT_TRUE(ws);
    ASSERT_FALSE(ws->Send(c.first));
    auto e = ws->Next();
    ASSERT_TRUE(e.ok()) << c.name;
    EXPECT_EQ(e->type, protocol::WSType::kError) << c.name;
    EXPECT_EQ(e->code, "unauthorized") << c.name;
    EXPECT_TRUE(ws->WaitClosed()) << c.name;
  }
}

TEST_F(SignalingTest, TextThatIsNotJsonClosesTheConnection) {
  auto host = RegisterHost(device_);
  ASSERT_FALSE(host->SendText("{not json"));
  EXPECT_TRUE(host->WaitClosed());
  // The device goes offline with it; the server notices the close on its own thread.
  EXPECT_TRUE(test_support::Eventually([&] {
    return !Call("GET", "/api/devices", "", admin_).json["devices"][0]["online"].get<bool>();
  }));
}

TEST_F(SignalingTest, DeletedDeviceHostIsRejectedAndRotatedOneDropped) {
  // Rotation: the host is dropped without a rejection; the old token is refused afterwards and
  // the new one works.
  auto host = RegisterHost(device_);
  HttpResult rot = Call("POST", "/api/devices/" + device_.id + "/rotate-token", "", admin_);
  ASSERT_EQ(rot.status, 200) << rot.body;
  const std::string new_token = rot.json.value("token", "");
  ASSERT_FALSE(new_token.empty());
  EXPECT_NE(new_token, device_.token);
  auto m = host->Next();
  EXPECT_FALSE(m.ok() && m->type == protocol::WSType::kError) << "rotation is not a rejection";
  EXPECT_TRUE(host->WaitClosed());

  auto stale = Dial();
  WSMessage reg = WS(protocol::WSType::kRegister);
  reg.token = device_.token;
  ASSERT_FALSE(stale->Send(reg));
  auto e = stale->Next();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->code, "unauthorized");

  IssuedDeviceForTest rotated{device_.id, new_token};
  auto host2 = RegisterHost(rotated);

  // Deletion: the host is told "unauthorized" and closed.
  HttpResult del = Call("DELETE", "/api/devices/" + device_.id, "", admin_);
  ASSERT_EQ(del.status, 204);
  auto rej = host2->Next();
  ASSERT_TRUE(rej.ok());
  EXPECT_EQ(rej->type, protocol::WSType::kError);
  EXPECT_EQ(rej->code, "unauthorized");
  EXPECT_TRUE(host2->WaitClosed());
  HttpResult ice = Call("GET", "/api/ice-servers", "", new_token);
  EXPECT_EQ(ice.status, 401);
}

TEST_F(SignalingTest, AnotherAccountCannotReachDevicesOrSessions) {
  const std::string other = RegisterUser(admin_, "mallory");
  IssuedDeviceForTest other_device = CreateDevice(other, "mallory-pc");
  auto host = RegisterHost(device_);
  auto other_host = RegisterHost(other_device);
  auto viewer = GreetViewer(admin_);
  WSMessage other_list;
  auto intruder = GreetViewer(other, &other_list);
  // Each account sees only its own devices.
  ASSERT_EQ(other_list.devices.size(), 1u);
  EXPECT_EQ(other_list.devices[0].id, other_device.id);

  const std::string sid = Connect(*viewer, *host);

  WSMessage connect = WS(protocol::WSType::kConnect);
  connect.device_id = device_.id;
  ASSERT_FALSE(intruder->Send(connect));
  auto e = intruder->NextSkippingDevices();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->code, "not_found");

  // Messages naming the other account's session go nowhere, from a viewer or from a host.
  WSMessage offer = WS(protocol::WSType::kOffer, sid);
  offer.sdp = protocol::SessionDescription{"offer", "x"};
  WSMessage cand = WS(protocol::WSType::kCandidate, sid);
  cand.candidate = protocol::ICECandidate{"candidate:x", std::nullopt, std::nullopt, std::nullopt};
  for (const WSMessage& m : {offer, cand, WS(protocol::WSType::kBye, sid)}) {
    ASSERT_FALSE(intruder->Send(m));
    auto r = intruder->NextSkippingDevices();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, "session_not_found") << protocol::Name(m.type);
  }
  WSMessage answer = WS(protocol::WSType::kAnswer, sid);
  answer.sdp = protocol::SessionDescription{"answer", "x"};
  for (const WSMessage& m : {answer, cand, WS(protocol::WSType::kSessionClosed, sid)}) {
    ASSERT_FALSE(other_host->Send(m));
    auto r = other_host->Next();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, "session_not_found") << protocol::Name(m.type);
  }
  // A viewer may not speak for the host either: its "answer" is not relayed.
  ASSERT_FALSE(viewer->Send(answer));
  EXPECT_FALSE(host->Next(300ms).ok());
  EXPECT_FALSE(viewer->NextSkippingDevices(100ms).ok());

  // Devices of the other account can't be deleted or rotated either.
  EXPECT_EQ(Call("DELETE", "/api/devices/" + device_.id, "", other).status, 404);
  EXPECT_EQ(Call("POST", "/api/devices/" + device_.id + "/rotate-token", "", other).status, 404);
}

// The owner renames a device: every list of the account shows the new name at once, the history
// keeps the name a session had when it started, and nobody else may rename it.
TEST_F(SignalingTest, RenamedDeviceReachesTheListsAndHistoryKeepsTheOldName) {
  EXPECT_EQ(Call("GET", "/api/auth/status", "", admin_).json["features"],
            nlohmann::json::array({"device_rename"}));
  auto host = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);
  const std::string old_name =
      Call("GET", "/api/devices", "", admin_).json["devices"][0]["name"].get<std::string>();
  const std::string sid = Connect(*viewer, *host);
  ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kBye, sid)));

  const std::string target = "/api/devices/" + device_.id + "/name";
  EXPECT_EQ(Call("POST", target, R"({"name":"  거실 PC  "})", admin_).status, 204);
  bool listed = false;
  for (int i = 0; i < 10 && !listed; ++i) {
    auto m = viewer->Next(2s);
    ASSERT_TRUE(m.ok());
    listed = m->type == protocol::WSType::kDevices && m->devices.at(0).name == "거실 PC";
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(Call("GET", "/api/devices", "", admin_).json["devices"][0]["name"], "거실 PC");
  EXPECT_TRUE(test_support::Eventually([&] {
    const auto sessions = Call("GET", "/api/sessions", "", admin_).json["sessions"];
    return sessions.size() == 1 && sessions[0]["device_name"] == old_name &&
           !sessions[0]["ended_at"].is_null();
  }));

  const std::string other = RegisterUser(admin_, "mallory");
  struct Case {
    std::string body, token;
    int status;
  };
  const Case cases[] = {
      {R"({"name":"   "})", admin_, 400},
      {R"({"name":")" + std::string(101, 'x') + R"("})", admin_, 400},
      {R"({})", admin_, 400},
      {R"({"name":"mine"})", other, 404},
      {R"({"name":"mine"})", "", 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("POST", target, c.body, c.token).status, c.status) << c.body;
  }
  EXPECT_EQ(Call("POST", "/api/devices/no-such/name", R"({"name":"x"})", admin_).status, 404);
  EXPECT_EQ(Call("GET", "/api/devices", "", admin_).json["devices"][0]["name"], "거실 PC");
}

// A flood of candidates reaches the other end only up to the limit; the excess is dropped from
// the sender, and the receiving host's connection stays.
TEST_F(SignalingTest, CandidatesPastTheLimitAreDroppedFromTheSender) {
  auto host = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);
  const std::string sid = Connect(*viewer, *host);
  WSMessage cand = WS(protocol::WSType::kCandidate, sid);
  cand.candidate = protocol::ICECandidate{"candidate:x", std::nullopt, std::nullopt, std::nullopt};
  for (int i = 0; i < kMaxCandidatesPerSession + 50; ++i) ASSERT_FALSE(viewer->Send(cand)) << i;
  // Behind them: what was passed on has reached the host when this does.
  ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kBye, sid)));
  int got = 0;
  for (;;) {
    auto m = host->Next();
    ASSERT_TRUE(m.ok()) << got;
    if (m->type == protocol::WSType::kSessionClosed) break;
    EXPECT_EQ(m->type, protocol::WSType::kCandidate);
    ++got;
  }
  EXPECT_EQ(got, kMaxCandidatesPerSession);
  // The host is still connected: the next session reaches it.
  EXPECT_FALSE(Connect(*viewer, *host).empty());
}

// A flood of messages for a session that is not the sender's is refused message by message,
// but the log gets a few lines, not one per message.
TEST_F(SignalingTest, RefusedRelaysAreLoggedThrottled) {
  auto host = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);
  const std::string sid = Connect(*viewer, *host);
  auto intruder = GreetViewer(RegisterUser(admin_, "mallory"));
  LogCapture log;
  WSMessage cand = WS(protocol::WSType::kCandidate, sid);
  cand.candidate = protocol::ICECandidate{"candidate:x", std::nullopt, std::nullopt, std::nullopt};
  constexpr int kSent = 50;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_FALSE(intruder->Send(cand));
    auto r = intruder->NextSkippingDevices();
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(r->code, "session_not_found");
  }
  EXPECT_GE(log.Count("relay refused"), 1u);
  EXPECT_LE(log.Count("relay refused"), size_t{base::LogThrottle::kBurst});
}

TEST_F(SignalingTest, LogoutRejectsTheViewerConnection) {
  auto viewer = GreetViewer(admin_);
  ASSERT_EQ(Call("POST", "/api/auth/logout", "", admin_).status, 204);
  auto e = viewer->Next();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->code, "unauthorized");
  EXPECT_TRUE(viewer->WaitClosed());
}

class PingTest : public ServerTest {};

TEST_F(PingTest, SilentConnectionIsDroppedAndAnsweringOneKept) {
  config_.listen.ping_interval = 100ms;
  StartServer();
  const std::string admin = SetupAdmin();
  IssuedDeviceForTest d = CreateDevice(admin);
  auto viewer = GreetViewer(admin);
  // A host that registers and then reads nothing, so it never answers a ping.
  auto silent = Dial({.bearer = "", .read = false});
  WSMessage reg = WS(protocol::WSType::kRegister);
  reg.token = d.token;
  ASSERT_FALSE(silent->Send(reg));
  bool seen_online = false, seen_offline = false;
  for (int i = 0; i < 20 && !seen_offline; ++i) {
    auto m = viewer->Next(2s);
    ASSERT_TRUE(m.ok()) << "the answering viewer must stay connected";
    if (m->type != protocol::WSType::kDevices) continue;
    if (m->devices.at(0).online) seen_online = true;
    if (seen_online && !m->devices.at(0).online) seen_offline = true;
  }
  EXPECT_TRUE(seen_online);
  EXPECT_TRUE(seen_offline);
  // The viewer answered every ping meanwhile and is still served.
  ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kHello)));  // ignored once greeted
  WSMessage connect = WS(protocol::WSType::kConnect);
  connect.device_id = d.id;
  ASSERT_FALSE(viewer->Send(connect));
  auto e = viewer->NextSkippingDevices();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->code, "device_offline");
}

}  // namespace
}  // namespace server::testing
