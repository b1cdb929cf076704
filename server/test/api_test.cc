/*
 * Checks the REST API as a client sees it: accounts, invites, devices, session history, ICE
 * servers and what a restart keeps. Requests go through Call to a running server, and the tests
 * judge the status, the JSON body and the code picked out by CodeOf. SetupAdmin comes first
 * wherever a token is needed, since a new server has no account. Expiry is reached by moving the
 * clock with Advance. Session history needs a host and a viewer connected as well, because
 * sessions are started by signaling messages. Settings in config_ must be in place before
 * StartServer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "secrets.h"
#include "server_fixture.h"
#include "tests/support/eventually.h"

namespace server::testing {
namespace {

using protocol::WSMessage;

// An answer without an error code gives "", so comparing with a named code also fails when a
// request unexpectedly succeeds.
std::string CodeOf(const HttpResult& r) {
  return r.json.is_object() ? r.json.value("code", "") : "";
}

// The server is already running when a test body begins, so a test that needs its own config_
// values belongs in a fixture that leaves StartServer to the test.
class ApiTest : public ServerTest {
 protected:
  void SetUp() override { StartServer(); }
};

TEST_F(ApiTest, SetupLoginStatusLogout) {
  HttpResult st = Call("GET", "/api/auth/status");
  ASSERT_EQ(st.status, 200);
  EXPECT_TRUE(st.json["setup_required"].get<bool>());
  EXPECT_FALSE(st.json["authenticated"].get<bool>());
  EXPECT_TRUE(st.json["user"].is_null());

  // Validation comes with the field the client names in its message.
  struct Case {
    std::string user, password, field;
  } cases[] = {{"ab", "password1", "username"},
               {"Admin", "password1", "username"},
               {"admin", "short", "password"},
               {"admin", std::string(73, 'p'), "password"}};
  // None of the four refusals may create an account, or the valid setup after the loop would be
  // answered "setup_done". The last password has 73 bytes, one more than the 72 allowed.
  for (const auto& c : cases) {
    HttpResult r = Call("POST", "/api/auth/setup", Creds(c.user, c.password));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(CodeOf(r), "validation");
    EXPECT_EQ(r.json.value("field", ""), c.field) << c.user;
  }

  HttpResult setup = Call("POST", "/api/auth/setup", Creds("admin", "password1"));
  ASSERT_EQ(setup.status, 200) << setup.body;
  EXPECT_EQ(setup.json["user"]["role"], "admin");
  EXPECT_EQ(setup.json["user"]["username"], "admin");
  // Name and password are valid here, so the refusal can only come from the setup having been
  // done.
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/setup", Creds("second", "password1"))), "setup_done");

  // A wrong password and an unknown name get the same code, so the answer does not reveal which
  // names exist.
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/login", Creds("admin", "password2"))),
            "invalid_credentials");
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/login", Creds("nobody", "password1"))),
            "invalid_credentials");
  HttpResult login = Call("POST", "/api/auth/login", Creds("admin", "password1"));
  ASSERT_EQ(login.status, 200);
  const std::string token = login.json["token"];
  // Setup and login each issue a token of their own. That is what lets the logout below end one
  // login and leave the other.
  EXPECT_NE(token, setup.json["token"].get<std::string>());

  st = Call("GET", "/api/auth/status", "", token);
  EXPECT_FALSE(st.json["setup_required"].get<bool>());
  EXPECT_TRUE(st.json["authenticated"].get<bool>());
  EXPECT_EQ(st.json["user"]["id"], setup.json["user"]["id"]);

  EXPECT_EQ(Call("POST", "/api/auth/logout", "", token).status, 204);
  // The status route answers callers without a valid login too, and reports an ended token as not
  // authenticated. The device list refuses the same token with 401.
  st = Call("GET", "/api/auth/status", "", token);
  EXPECT_FALSE(st.json["authenticated"].get<bool>());
  EXPECT_EQ(Call("GET", "/api/devices", "", token).status, 401);
  // The other login of the same account still works.
  EXPECT_EQ(Call("GET", "/api/devices", "", setup.json["token"]).status, 200);

  // Logins expire.
  Advance(31 * kDay);
  // The same token was accepted just before the clock moved, so the 401 comes from its age alone.
  EXPECT_EQ(Call("GET", "/api/devices", "", setup.json["token"]).status, 401);
}

TEST_F(ApiTest, MalformedRequestsGetErrorBodies) {
  const std::string admin = SetupAdmin();
  // The cases separate a body that cannot be used at all from one with a bad value: broken JSON
  // and an array give "bad_request", while a username that is a number gives "validation". "%zz"
  // is not a valid percent escape, so that path cannot be decoded.
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"POST", "/api/auth/login", "{not json", 400, "bad_request"},
      {"POST", "/api/auth/login", "[1,2]", 400, "bad_request"},
      {"POST", "/api/auth/login", R"({"username":1,"password":"x"})", 400, "validation"},
      {"GET", "/api/nothing", "", 404, "not_found"},
      {"PUT", "/api/devices", "", 405, "method_not_allowed"},
      {"POST", "/api/devices", R"({"name":""})", 400, "validation"},
      {"GET", "/api/sessions?limit=abc", "", 400, "validation"},
      {"DELETE", "/api/devices/%zz", "", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    // The admin token goes with every case, so that a 401 cannot hide the error being tested.
    HttpResult r = Call(c.method, c.target, c.body, admin);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(CodeOf(r), c.code) << c.method << " " << c.target;
    EXPECT_FALSE(r.json.value("error", "").empty()) << c.target;
  }
}

// Who is asking is checked before a wrong method or path is told apart where the whole area is
// for signed-in callers (invites, devices), after it elsewhere.
TEST_F(ApiTest, WrongPathsMethodsAndCallersAnswerInAFixedOrder) {
  const std::string admin = SetupAdmin();
  // PUT on the invites shows the order: 401 without a login, 405 with one. POST on the sessions is
  // 405 even without a login, because the method is checked first there. A path can also be too
  // deep to belong to the devices area: /api/devices/a/b/c is 404 for a stranger, while
  // /api/devices/x/y is 401. The ids need not exist, since these answers come before any lookup.
  struct Case {
    std::string method, target;
    bool signed_in;
    int status;
  } cases[] = {
      {"GET", "/api", false, 404},
      {"GET", "/other/x", false, 404},
      {"POST", "/api/auth/status", false, 405},
      {"GET", "/api/auth/status/x", false, 404},
      {"GET", "/api/auth/other", false, 404},
      {"GET", "/api/auth/login", false, 405},
      {"PUT", "/api/auth/invites", false, 401},
      {"PUT", "/api/auth/invites", true, 405},
      {"GET", "/api/auth/invites/x", true, 405},
      {"GET", "/api/auth/invites/a/b", false, 401},
      {"GET", "/api/auth/invites/a/b", true, 404},
      {"GET", "/api/devices/x/y", false, 401},
      {"GET", "/api/devices/x/y", true, 404},
      {"GET", "/api/devices/x/rotate-token", true, 405},
      {"PUT", "/api/devices/x", true, 405},
      {"GET", "/api/devices/a/b/c", false, 404},
      {"POST", "/api/sessions", false, 405},
      {"GET", "/api/sessions", false, 401},
      {"GET", "/api/sessions/x", true, 404},
      {"POST", "/api/ice-servers", false, 405},
      {"GET", "/api/ice-servers", false, 401},
  };
  for (const auto& c : cases) {
    HttpResult r = Call(c.method, c.target, "", c.signed_in ? admin : "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.signed_in;
  }
}

TEST_F(ApiTest, InvitesAreSingleUseExpireAndCanBeRevoked) {
  const std::string admin = SetupAdmin();
  HttpResult a = Call("POST", "/api/auth/invites", "", admin);
  ASSERT_EQ(a.status, 201);
  const std::string code = a.json["code"];

  // The list shows the hash of the code, never the code.
  HttpResult list = Call("GET", "/api/auth/invites", "", admin);
  ASSERT_EQ(list.json["invites"].size(), 1u);
  const auto& inv = list.json["invites"][0];
  // The hash is also what DELETE takes in its path, so an administrator can revoke an invite from
  // the list without knowing its code.
  EXPECT_EQ(inv["code_hash"], TokenHash(code));
  EXPECT_EQ(list.body.find(code), std::string::npos);
  EXPECT_TRUE(inv["used_at"].is_null());
  auto created = protocol::Timestamp::Parse(inv["created_at"].get<std::string>());
  auto expires = protocol::Timestamp::Parse(inv["expires_at"].get<std::string>());
  ASSERT_TRUE(created.ok() && expires.ok());
  // Seven days are 604800 seconds. Both times come from the server, so the difference does not
  // depend on when the test runs.
  EXPECT_EQ(expires->UnixSeconds() - created->UnixSeconds(), 7 * 24 * 3600);

  // A wrong code must not touch the real invite, which is used successfully right after.
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("bob", "password2", "wrong"))),
            "invalid_invite");
  HttpResult reg = Call("POST", "/api/auth/register", Creds("bob", "password2", code));
  ASSERT_EQ(reg.status, 200) << reg.body;
  EXPECT_EQ(reg.json["user"]["role"], "user");
  const std::string bob = reg.json["token"];
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("carol", "password2", code))),
            "invite_used");
  // Assigning to list replaces the JSON that inv refers to, so inv must not be read from here on.
  list = Call("GET", "/api/auth/invites", "", admin);
  EXPECT_TRUE(list.json["invites"][0]["used_at"].is_string());
  EXPECT_EQ(list.json["invites"][0]["used_by"], "bob");

  // Non-administrators can do nothing with invites.
  EXPECT_EQ(Call("POST", "/api/auth/invites", "", bob).status, 403);
  EXPECT_EQ(Call("GET", "/api/auth/invites", "", bob).status, 403);
  EXPECT_EQ(Call("DELETE", "/api/auth/invites/" + TokenHash(code), "", bob).status, 403);
  // Without a login the answer is 401; bob, who is signed in but not an administrator, gets 403.
  EXPECT_EQ(Call("GET", "/api/auth/invites").status, 401);

  // A user name is taken once, whatever the invite.
  HttpResult b = Call("POST", "/api/auth/invites", "", admin);
  // The invite may be marked as used only when the account is really created. Here bob's name is
  // taken, and the same code must still work for dave.
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("bob", "password2", b.json["code"]))),
            "username_taken");
  // ... and the failed attempt did not use up the invite.
  EXPECT_EQ(Call("POST", "/api/auth/register", Creds("dave", "password2", b.json["code"])).status,
            200);

  // Revoked.
  HttpResult c = Call("POST", "/api/auth/invites", "", admin);
  const std::string revoked = c.json["code"];
  EXPECT_EQ(Call("DELETE", "/api/auth/invites/" + TokenHash(revoked), "", admin).status, 204);
  // Revoking a second time finds nothing and gives 404.
  EXPECT_EQ(Call("DELETE", "/api/auth/invites/" + TokenHash(revoked), "", admin).status, 404);
  // A revoked code is answered like one that never existed, unlike a used one, which gets
  // "invite_used".
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("erin", "password2", revoked))),
            "invalid_invite");

  // Expired after 7 days.
  HttpResult d = Call("POST", "/api/auth/invites", "", admin);
  // One second past the seven days, so the invite is beyond its end and not exactly on it.
  Advance(7 * kDay + kSecond);
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("frank", "password2", d.json["code"]))),
            "invalid_invite");
}

TEST_F(ApiTest, RepeatedFailedLoginsAreRateLimited) {
  SetupAdmin();
  // Per user name: five failures, then even the right password is refused for a while.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CodeOf(Call("POST", "/api/auth/login", Creds("admin", "wrong-pass"))),
              "invalid_credentials");
  }
  HttpResult limited = Call("POST", "/api/auth/login", Creds("admin", "password1"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(CodeOf(limited), "rate_limited");
  // 16 minutes go past the 15-minute window of the failures, so the right password works again.
  Advance(16 * kMinute);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1")).status, 200);

  // Per address: failures spread over many names still add up.
  for (int i = 0; i < 20; ++i) {
    // Each of the 20 names fails once, far below the five failures allowed per name, so the
    // refusal that follows can only come from the count for the address. Names without an account
    // have to count as well.
    EXPECT_EQ(
        Call("POST", "/api/auth/login", Creds("user" + std::to_string(i), "wrong-pass")).status,
        401);
  }
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/login", Creds("admin", "password1"))), "rate_limited");
  Advance(16 * kMinute);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1")).status, 200);
}

TEST_F(ApiTest, DevicesListRotateDeleteAndHistoryLimit) {
  const std::string admin = SetupAdmin();
  IssuedDeviceForTest a = CreateDevice(admin, "a");
  IssuedDeviceForTest b = CreateDevice(admin, "b");
  HttpResult created = Call("POST", "/api/devices", R"({"name":"c"})", admin);
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.json["ws_url"], "/ws");
  EXPECT_FALSE(created.json["device"]["online"].get<bool>());

  HttpResult list = Call("GET", "/api/devices", "", admin);
  ASSERT_EQ(list.json["devices"].size(), 3u);
  // Device a was created first and is expected first, so the order of the list is part of the
  // contract.
  EXPECT_EQ(list.json["devices"][0]["id"], a.id);
  // Only the presence of the keys is checked; a null value passes, as may suit a device that has
  // not connected yet.
  for (const char* key : {"id", "name", "hostname", "os", "screen", "online", "last_seen"}) {
    EXPECT_TRUE(list.json["devices"][0].contains(key)) << key;
  }

  EXPECT_EQ(Call("DELETE", "/api/devices/" + b.id, "", admin).status, 204);
  // The second DELETE finds no device, so deleting is not silently repeatable.
  EXPECT_EQ(Call("DELETE", "/api/devices/" + b.id, "", admin).status, 404);
  EXPECT_EQ(Call("GET", "/api/devices", "", admin).json["devices"].size(), 2u);
  // An id with an escaped slash stays one segment and names no device.
  EXPECT_EQ(Call("DELETE", "/api/devices/" + a.id + "%2Fx", "", admin).status, 404);

  // Session history: newest first, cut at the limit; a limit of 0 means the default.
  auto host = RegisterHost(a);
  auto viewer = GreetViewer(admin);
  // Each pass is one whole session: the viewer asks, the host gets the session id, the viewer
  // hears "connected" and says bye, and the host hears of the end. Waiting for that last message
  // keeps the sessions from overlapping.
  for (int i = 0; i < 3; ++i) {
    WSMessage c = WS(protocol::WSType::kConnect);
    c.device_id = a.id;
    ASSERT_FALSE(viewer->Send(c));
    auto vc = host->Next();
    ASSERT_TRUE(vc.ok());
    ASSERT_EQ(viewer->NextSkippingDevices()->type, protocol::WSType::kConnected);
    ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kBye, vc->session_id)));
    ASSERT_EQ(host->Next()->type, protocol::WSType::kSessionClosed);
  }
  // The hub records history on its storage thread, behind the messages that end a session: the
  // last end may reach the database a moment after the host heard of it.
  auto ended = [&] {
    // This must be a copy. The JSON belongs to a temporary HttpResult that is gone at the end of
    // the statement, and a reference from operator[] would not keep it alive.
    const auto list = Call("GET", "/api/sessions", "", admin).json["sessions"];
    if (list.size() != 3) return false;
    for (const auto& s : list) {
      // A session counts as ended only when ended_at is there and not null; otherwise the poll
      // goes on.
      if (!s.contains("ended_at") || s["ended_at"].is_null()) return false;
    }
    return true;
  };
  (void)test_support::Eventually(ended);
  // The outcome of the wait is dropped on purpose: if the history never became complete, the
  // counts below are what report it. Three sessions exist, so a limit of 2 must really cut the
  // list.
  HttpResult two = Call("GET", "/api/sessions?limit=2", "", admin);
  ASSERT_EQ(two.json["sessions"].size(), 2u);
  EXPECT_EQ(Call("GET", "/api/sessions?limit=0", "", admin).json["sessions"].size(), 3u);
  EXPECT_EQ(Call("GET", "/api/sessions", "", admin).json["sessions"].size(), 3u);
  EXPECT_EQ(Call("GET", "/api/sessions").status, 401);
}

// Has no SetUp of its own because the ICE settings have to be filled in before the server starts.
class IceTest : public ServerTest {};

TEST_F(IceTest, StunAndTurnWithCredentialsForSessionAndDeviceTokens) {
  config_.ice.stun_urls = {"stun:127.0.0.1:3478", "stun:127.0.0.1:3479"};
  config_.ice.turn_urls = {"turn:127.0.0.1:3478?transport=udp"};
  config_.ice.turn_secret = "shared-secret";
  StartServer();
  const std::string admin = SetupAdmin();
  IssuedDeviceForTest d = CreateDevice(admin);
  const std::string user_id = Call("GET", "/api/auth/status", "", admin).json["user"]["id"];

  // Both ends of a session need the list: the viewer asks with a login token, the host with its
  // device token.
  for (const std::string& token : {admin, d.token}) {
    HttpResult r = Call("GET", "/api/ice-servers", "", token);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto& list = r.json["ice_servers"];
    // Three URLs give two entries, because the STUN servers share one that needs no credentials
    // and TURN has its own.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["urls"].size(), 2u);
    EXPECT_FALSE(list[0].contains("username"));
    EXPECT_EQ(list[1]["urls"][0], "turn:127.0.0.1:3478?transport=udp");
    const std::string username = list[1]["username"];
    const size_t colon = username.find(':');
    ASSERT_NE(colon, std::string::npos);
    // The username is the expiry in Unix seconds, a colon and the user id, for example
    // "1700000000:user1". With a device token the id is that of the device's owner, so both passes
    // expect the same one.
    EXPECT_EQ(username.substr(colon + 1), user_id);
    const int64_t expiry = std::stoll(username.substr(0, colon));
    EXPECT_GT(expiry, SystemNow() / kSecond);
    // The credential can be computed again from the secret, the id and the expiry alone. This is
    // how a TURN server checks it without asking this server.
    EXPECT_EQ(list[1]["credential"],
              IssueTurnCredential("shared-secret", user_id, expiry).credential);
    EXPECT_EQ(r.body.find("shared-secret"), std::string::npos);
  }
  EXPECT_EQ(Call("GET", "/api/ice-servers").status, 401);
  EXPECT_EQ(Call("GET", "/api/ice-servers", "", "bogus").status, 401);
}

// Keeps the database in a directory on disk, so that a second server started within a test opens
// the data the first one left. The test calls StartServer itself, after db_path is set.
class PersistenceTest : public ServerTest {
 protected:
  void SetUp() override {
    // Six random bytes become 12 hex digits in the name, which keeps test runs at the same time
    // out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-server-test-" + base::HexEncode(*base::RandomBytes(6)));
    std::filesystem::create_directories(dir_);
    config_.db_path = (dir_ / "server.db").string();
  }
  void TearDown() override {
    // The base class goes first, so that whatever it shuts down still finds the database files in
    // place.
    ServerTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(PersistenceTest, AccountsDevicesAndHistorySurviveARestart) {
  StartServer();
  const std::string admin = SetupAdmin();
  IssuedDeviceForTest d = CreateDevice(admin, "kept");
  std::string sid;
  {
    // Host and viewer live in this block, so they are still connected when the server stops and
    // are gone before the next one starts.
    auto host = RegisterHost(d);
    auto viewer = GreetViewer(admin);
    WSMessage c = WS(protocol::WSType::kConnect);
    c.device_id = d.id;
    ASSERT_FALSE(viewer->Send(c));
    auto vc = host->Next();
    ASSERT_TRUE(vc.ok());
    sid = vc->session_id;
    ASSERT_EQ(viewer->NextSkippingDevices()->type, protocol::WSType::kConnected);
    // The server stops with the session still running.
    server_->Stop();
  }
  // The old server is destroyed before a new one opens the same database.
  server_.reset();
  StartServer();

  // The token was issued before the restart, so logins have to be kept in the database and not
  // only in memory.
  HttpResult st = Call("GET", "/api/auth/status", "", admin);
  EXPECT_FALSE(st.json["setup_required"].get<bool>());
  EXPECT_TRUE(st.json["authenticated"].get<bool>());
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1")).status, 200);
  HttpResult list = Call("GET", "/api/devices", "", admin);
  ASSERT_EQ(list.json["devices"].size(), 1u);
  EXPECT_EQ(list.json["devices"][0]["name"], "kept");
  // The device was connected when the server stopped. Being online must follow from a live
  // connection, not from what was stored.
  EXPECT_FALSE(list.json["devices"][0]["online"].get<bool>());
  // The host name was reported when the host registered with the first server, so it has to come
  // from the database now.
  EXPECT_EQ(list.json["devices"][0]["hostname"], "host-" + d.id.substr(0, 4));
  auto host = RegisterHost(d);
  ASSERT_TRUE(host);
  HttpResult history = Call("GET", "/api/sessions", "", admin);
  ASSERT_EQ(history.json["sessions"].size(), 1u);
  EXPECT_EQ(history.json["sessions"][0]["id"], sid);
  // No bye was ever sent for this session, yet it must not stay open in the history after the
  // restart.
  EXPECT_TRUE(history.json["sessions"][0]["ended_at"].is_string());

  // Nothing secret is stored in the clear.
  server_->Stop();
  std::string bytes;
  // Reads every file in the directory, so anything the database keeps beside its main file is
  // searched too.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  // The files are searched as raw bytes, so a login token, device token or password stored as
  // plain text would be found wherever it lies.
  for (const std::string& secret : {admin, d.token, std::string("password1")}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace server::testing
