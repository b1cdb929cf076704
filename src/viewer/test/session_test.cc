// The viewer's WebRTC session and file sender against a host in the test process: real peer
// connections on loopback, signaling through a hand-driven WebSocket server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "net/test/http_test_server.h"
#include "net/test/websocket_test_server.h"
#include "protocol/messages.h"
#include "viewer/client.h"
#include "viewer/client_impl.h"
#include "viewer/test/fake_host.h"
#include "viewer/test/recorder.h"
#include "viewer/test/test_util.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

TEST(SequenceWatch, GapsIn16BitArithmetic) {
  const struct {
    std::vector<uint16_t> seqs;
    int gaps;
  } cases[] = {
      {{10, 11, 13, 14}, 1},  {{65534, 65535, 0, 1}, 0}, {{5, 5}, 1}, {{7, 6, 8}, 2}, {{100}, 0},
      {{1, 40000, 40001}, 1},
  };
  for (const auto& c : cases) {
    SequenceWatch w;
    int gaps = 0;
    for (uint16_t s : c.seqs) gaps += w.Gap(s) ? 1 : 0;
    EXPECT_EQ(gaps, c.gaps) << c.seqs.front();
  }
}

TEST(PLIPacer, GapsEvery100msAskAtMostOnceASecond) {
  const auto t0 = std::chrono::steady_clock::now();
  PLIPacer pacer(t0);  // the initial request
  int sent = 0;
  for (int i = 1; i <= 35; ++i) sent += pacer.Due(t0 + i * 100ms) ? 1 : 0;  // 3.5 s of gaps
  EXPECT_EQ(sent, 3);
}

TEST(FpsOf, IntegerDivisionOverTheInterval) {
  EXPECT_EQ(FPSOf(59, 2000ms), 29);
  EXPECT_EQ(FPSOf(60, 2000ms), 30);
  EXPECT_EQ(FPSOf(0, 2000ms), 0);
  EXPECT_EQ(FPSOf(15, 500ms), 30);
}

TEST(RTTFromPong, KeepsOnlyPlausibleStamps) {
  const int64_t now = 1'700'000'000'000;
  EXPECT_EQ(RTTFromPong(now - 42, now), 42);
  EXPECT_EQ(RTTFromPong(now, now), 0);
  EXPECT_EQ(RTTFromPong(now + 5, now), std::nullopt) << "from the future";
  EXPECT_EQ(RTTFromPong(now - 60000, now), std::nullopt) << "a minute old";
  EXPECT_EQ(RTTFromPong(now - 59999, now), 59999);
  EXPECT_EQ(RTTFromPong(0, now), std::nullopt) << "no ts";
}

TEST(FetchICEServers, ConfiguredStunWithoutAServerListAndNothingWithoutEither) {
  config::ClientConfig cfg;
  cfg.server_url = "http://127.0.0.1:1";  // nothing listens: no list
  cfg.session_token = "t";
  cfg.stun_url = "stun:stun.example.net:3478";
  auto servers = FetchICEServers(cfg);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"stun:stun.example.net:3478"});
  cfg.stun_url = "";
  EXPECT_TRUE(FetchICEServers(cfg).empty());
}

// The server's list replaces the configured STUN URL; credentials go only with a user name.
TEST(FetchICEServers, TheServersListWinsAndIsConverted) {
  net::testing::HttpTestServer server([](const net::testing::RecordedRequest&) {
    return net::testing::JsonReply(
        200, R"({"ice_servers":[{"urls":["stun:a.example:3478"]},)"
             R"({"urls":["turn:b.example:3478?transport=udp","turns:b.example:5349"],)"
             R"("username":"u","credential":"p"},)"
             R"({"urls":["turn:c.example:3478"],"credential":"ignored"}]})");
  });
  config::ClientConfig cfg;
  cfg.server_url = server.BaseURL() + "/";
  cfg.session_token = "tok";
  cfg.stun_url = "stun:configured.example:3478";
  const std::vector<rtc::ICEServer> got = FetchICEServers(cfg);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].urls, std::vector<std::string>{"stun:a.example:3478"});
  EXPECT_EQ(got[1].urls.size(), 2u);
  EXPECT_EQ(got[1].username, "u");
  EXPECT_EQ(got[1].credential, "p");
  EXPECT_EQ(got[2].credential, "") << "no user name, no credential";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/ice-servers");
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), "Bearer tok");
}

TEST(FetchICEServers, AnEmptyListLeavesTheConfiguredStun) {
  net::testing::HttpTestServer server([](const net::testing::RecordedRequest&) {
    return net::testing::JsonReply(200, R"({"ice_servers":[]})");
  });
  config::ClientConfig cfg;
  cfg.server_url = server.BaseURL();
  cfg.session_token = "tok";
  cfg.stun_url = "stun:configured.example:3478";
  auto got = FetchICEServers(cfg);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].urls, std::vector<std::string>{"stun:configured.example:3478"});
  cfg.stun_url = "";
  EXPECT_TRUE(FetchICEServers(cfg).empty()) << "no ICE servers at all";
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::RealFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
#if !defined(_WIN32)
    setenv("PULSE_SERVER", "unix:/nonexistent/corvane-pulse", 1);
#endif
    opt_.stats_interval = 500ms;
    opt_.local_addresses = {"127.0.0.1"};
  }
  // Starts the client, its host, and a session with the device; waits for both channels.
  void Open(testing::FakeHost::Options host_options, const std::string& name = "office") {
    client_ = std::make_unique<Client>(rec_.Callbacks(), opt_);
    config::ClientConfig cfg;
    cfg.server_url = server_.URL();
    cfg.session_token = "tok";
    ASSERT_FALSE(client_->Start(cfg));
    host_ = std::make_unique<testing::FakeHost>(server_, host_options);
    ASSERT_TRUE(host_->ok());
    ASSERT_TRUE(rec_.WaitFor("ws:up:", 5s));
    protocol::DeviceInfo d;
    d.id = "dev-1";
    d.name = name;
    d.screen = "640x360";
    ASSERT_FALSE(client_->Connect(d));
    ASSERT_TRUE(rec_.WaitFor("state:WebRTC 협상 중...", 10s)) << rec_.Events();
    ASSERT_TRUE(host_->WaitChannels(15s)) << rec_.Events();
  }
  void TearDown() override {
    client_.reset();
    host_.reset();
  }

  // The statistics test's clock; it outlives the client.
  base::TestClock clock_;
  ClientOptions opt_;
  net::testing::WSTestServer server_;
  testing::Recorder rec_;
  std::unique_ptr<testing::FakeHost> host_;
  std::unique_ptr<Client> client_;
};

// Candidates reach the viewer before the answer; had they been lost, nothing would connect on a
// loopback with host candidates only. A "connected" for another device shows an empty name.
TEST_F(SessionTest, EarlyCandidatesAreKeptAndAnotherDeviceShowsNoName) {
  testing::FakeHost::Options o;
  o.candidates_first = true;
  o.connected_device_id = "dev-2";
  Open(o);
  EXPECT_TRUE(rec_.WaitFor("state: — 연결됨", 10s)) << rec_.Events();
  EXPECT_TRUE(rec_.WaitFor("state: — 제어 가능", 10s)) << rec_.Events();
}

TEST_F(SessionTest, ControlMessagesBothWays) {
  Open({});
  ASSERT_TRUE(rec_.WaitFor("state:office — 제어 가능", 10s)) << rec_.Events();
  const size_t seen = host_->Input().size();
  client_->SendClipboard("");
  client_->SendClipboard("복사한 글");
  client_->SelectMonitor(1);
  client_->SetAudioMuted(true);
  client_->SetAudioMuted(false);
  protocol::DCMessage kd;
  kd.type = protocol::DCType::kKeyDown;
  kd.key = "KeyA";
  client_->SendInput(kd);
  ASSERT_GE(host_->WaitInput(R"({"t":"kd")", 5s, seen), 0);
  std::vector<std::string> sent;
  for (const auto& m : host_->Input()) {
    if (m.rfind(R"({"t":"ping")", 0) != 0 && m.rfind(R"({"t":"ns")", 0) != 0) sent.push_back(m);
  }
  const std::vector<std::string> want = {
      R"({"t":"cb","text":"복사한 글"})", R"({"t":"mon","mon":1})", R"({"t":"aud"})",
      R"({"t":"aud","enabled":true})", R"({"t":"kd","k":"KeyA"})"};
  EXPECT_EQ(sent, want);

  host_->SendInput(R"({"t":"cb","text":""})");
  host_->SendInput(R"({"t":"cb","text":"호스트 글"})");
  host_->SendInput(
      R"({"t":"mons","mon":1,"monitors":[{"index":0,"w":1920,"h":1080},{"index":1,"w":1280,"h":1024}]})");
  host_->SendInput("not json");
  EXPECT_TRUE(rec_.WaitFor("clipboard:호스트 글", 5s));
  EXPECT_TRUE(rec_.WaitFor("monitors:2:1:1920x1080", 5s));
  EXPECT_EQ(rec_.CountOf("clipboard:"), 1u) << "an empty text is no clipboard";

  host_->SendFile(
      R"({"t":"ack","id":"x","ok":true,"saved_path":"/home/u/Downloads/corvane/a.txt"})");
  host_->SendFile(R"j({"t":"ack","id":"y","error":"파일 크기 제한 초과 (최대 512MB)"})j");
  EXPECT_TRUE(rec_.WaitFor("file:파일 전송 완료: /home/u/Downloads/corvane/a.txt", 5s));
  EXPECT_TRUE(rec_.WaitFor("file-error:파일 전송 실패: 파일 크기 제한 초과 (최대 512MB)", 5s));
}

// Statistics: nothing in the first interval, then "ping" and "ns" each tick; the first "ns"
// carries no rtt, and only plausible pongs move it. The ticks run on a test clock.
TEST_F(SessionTest, StatisticsPingsAndRoundTrips) {
  opt_.clock = &clock_;
  Open({});
  ASSERT_TRUE(rec_.WaitFor("state:office — 제어 가능", 10s));
  clock_.Advance(opt_.stats_interval - 1ns);
  EXPECT_TRUE(rec_.Stats().empty());
  clock_.Advance(1ns);
  ASSERT_EQ(rec_.Stats().size(), 1u);
  const int ping = host_->WaitInput(R"({"t":"ping","ts":)", 5s);
  ASSERT_GE(ping, 0);
  const int ns = host_->WaitInput(R"({"t":"ns")", 5s, ping);
  ASSERT_GE(ns, 0);
  EXPECT_EQ(host_->Input()[ns].find("rtt"), std::string::npos) << host_->Input()[ns];
  auto ping_msg = protocol::DecodeDCMessage(host_->Input()[ping]);
  ASSERT_TRUE(ping_msg.ok());
  const int64_t now = ping_msg->sent_at_ms;
  // Ticks until the last tick's round trip satisfies done.
  auto tick_until = [&](const std::function<bool(int64_t)>& done) {
    return testing::Eventually([&] {
      clock_.Advance(opt_.stats_interval);
      return done(rec_.Stats().back().second);
    });
  };
  // A pong 80 ms older than now gives 80 ms or a little more.
  host_->SendInput(R"({"t":"pong","ts":)" + std::to_string(now - 80) + "}");
  ASSERT_TRUE(tick_until([](int64_t rtt) { return rtt >= 80; }));
  const int64_t rtt = rec_.Stats().back().second;
  EXPECT_LT(rtt, 1000);
  const size_t ticks = rec_.Stats().size();
  // Implausible pongs leave it; the plausible one behind them (the channel keeps the order)
  // shows that they have been handled.
  host_->SendInput(R"({"t":"pong","ts":)" + std::to_string(now + 600000) + "}");
  host_->SendInput(R"({"t":"pong","ts":)" + std::to_string(now - 120000) + "}");
  host_->SendInput(R"({"t":"pong"})");
  host_->SendInput(R"({"t":"pong","ts":)" + std::to_string(now - 30000) + "}");
  ASSERT_TRUE(tick_until([](int64_t rtt) { return rtt >= 30000; }));
  const int64_t last = rec_.Stats().back().second;
  EXPECT_LT(last, 60000);
  for (size_t i = ticks; i + 1 < rec_.Stats().size(); ++i) {
    EXPECT_EQ(rec_.Stats()[i].second, rtt) << "tick " << i;
  }
  // The host hears the same round trip.
  EXPECT_TRUE(testing::Eventually([&] {
    for (const std::string& in : host_->Input()) {
      if (in.find(R"("t":"ns")") != std::string::npos &&
          in.find(R"("rtt":)" + std::to_string(last)) != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

// Start while a session runs: the old loop ends first, and its session with "서버 연결 끊김".
TEST_F(SessionTest, StartDuringASessionEndsItAsALostServer) {
  Open({});
  ASSERT_TRUE(rec_.WaitFor("state:office — 연결됨", 10s)) << rec_.Events();
  config::ClientConfig cfg;
  cfg.server_url = server_.URL();
  cfg.session_token = "tok";
  ASSERT_FALSE(client_->Start(cfg));
  EXPECT_TRUE(rec_.WaitFor("end:서버 연결 끊김", 5s)) << rec_.Events();
  EXPECT_EQ(rec_.CountOf("end:"), 1u);
}

class FileSenderTest : public SessionTest {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    const std::string p = (dir_.path() / name).string();
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // The file messages of one transfer: meta, chunks, done.
  std::vector<protocol::FileMessage> Transfer(const std::string& id) {
    std::vector<protocol::FileMessage> out;
    for (const auto& raw : host_->File()) {
      auto m = protocol::DecodeFileMessage(raw);
      if (m.ok() && m->id == id) out.push_back(*m);
    }
    return out;
  }
  testing::TempDir dir_;
};

TEST_F(FileSenderTest, NothingIsSentWithoutASession) {
  client_ = std::make_unique<Client>(rec_.Callbacks(), opt_);
  client_->SendFile(Write("a.txt", "abc"));
  EXPECT_TRUE(rec_.WaitFor("file-error:원격 세션이 연결되어 있지 않습니다.", 5s));
}

TEST_F(FileSenderTest, SizesChunksAndDigests) {
  Open({});
  const struct {
    size_t size;
    const char* kb;
    size_t chunks;
  } cases[] = {{0, "0", 0},    {1, "1", 1},      {1024, "1", 1},
               {1025, "2", 1}, {12288, "12", 1}, {12289, "13", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string name = "f" + std::to_string(c.size) + ".bin";
    const size_t from = host_->File().size();
    client_->SendFile(Write(name, data));
    EXPECT_TRUE(rec_.WaitFor("file:파일 전송 중: " + name + " (" + c.kb + " KB)...", 5s));
    const int done = host_->WaitFile(R"({"t":"done")", 10s, from);
    ASSERT_GE(done, 0);
    auto meta = protocol::DecodeFileMessage(host_->File()[from]);
    ASSERT_TRUE(meta.ok());
    ASSERT_EQ(meta->type, protocol::FileType::kMeta);
    EXPECT_EQ(meta->name, name);
    EXPECT_EQ(meta->size, static_cast<int64_t>(c.size));
    if (c.size == 0) {
      EXPECT_EQ(host_->File()[from].find("size"), std::string::npos);
    }
    std::vector<protocol::FileMessage> t = Transfer(meta->id);
    ASSERT_EQ(t.size(), c.chunks + 2);
    std::string joined;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      EXPECT_EQ(t[i].type, protocol::FileType::kChunk);
      EXPECT_EQ(t[i].seq, static_cast<int>(i - 1));
      joined += *base::Base64Decode(t[i].data);
    }
    if (c.chunks > 0) {
      EXPECT_EQ(host_->File()[from + 1].find("seq"), std::string::npos) << "chunk 0 has no seq";
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(t.back().type, protocol::FileType::kDone);
    EXPECT_EQ(t.back().sha256, base::HexEncode(base::Sha256(data)));
    EXPECT_EQ(meta->id.size(), 16u);
  }
}

TEST_F(FileSenderTest, AFolderIsRefusedAndTwoFilesKeepTheirOwnIDs) {
  Open({});
  client_->SendFile(dir_.path().string());
  EXPECT_TRUE(rec_.WaitFor("file-error:일반 파일만 전송할 수 있습니다.", 5s));
  client_->SendFile((dir_.path() / "missing.txt").string());
  EXPECT_TRUE(rec_.WaitFor("file-error:파일 열기 실패: ", 5s));
  EXPECT_TRUE(host_->File().empty());

  const std::string a(100000, 'a'), b(70000, 'b');
  client_->SendFile(Write("a.bin", a));
  client_->SendFile(Write("b.bin", b));
  ASSERT_TRUE(testing::Eventually(
      [&] {
        int dones = 0;
        for (const auto& m : host_->File()) dones += m.rfind(R"({"t":"done")", 0) == 0;
        return dones == 2;
      },
      30s));
  std::map<std::string, std::string> digests;  // name -> digest
  std::map<std::string, std::string> names;    // id -> name
  for (const auto& raw : host_->File()) {
    auto m = protocol::DecodeFileMessage(raw);
    ASSERT_TRUE(m.ok());
    if (m->type == protocol::FileType::kMeta) names[m->id] = m->name;
    if (m->type == protocol::FileType::kDone) digests[names[m->id]] = m->sha256;
  }
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(digests["a.bin"], base::HexEncode(base::Sha256(a)));
  EXPECT_EQ(digests["b.bin"], base::HexEncode(base::Sha256(b)));
}

// The session ends while a transfer waits for the channel to drain: it stops with the reason.
TEST_F(FileSenderTest, ATransferEndsWhenTheSessionEnds) {
  Open({});
  // Large enough to still be under way on loopback (about 40 MB/s) when the session ends.
  std::string big = *base::RandomBytes(48 << 20);
  client_->SendFile(Write("big.bin", big));
  ASSERT_TRUE(rec_.WaitFor("file:파일 전송 중: big.bin", 5s));
  // Under way: the host has the first chunk (the notice comes before the "meta" is sent).
  ASSERT_GE(host_->WaitFile(R"({"t":"chunk")", 10s), 0);
  client_->Disconnect();
  auto end = rec_.WaitFor("file-error:파일 전송 중단: ", 10s);
  ASSERT_TRUE(end.has_value()) << rec_.Events();
  EXPECT_LT(host_->WaitFile(R"({"t":"done")", 0s), 0) << "the transfer was not finished";
  EXPECT_TRUE(host_->WaitSignaling(R"({"type":"bye","session_id":"s-1"})", 5s));
}

}  // namespace
}  // namespace viewer
