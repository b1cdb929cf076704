#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/json.h"

namespace protocol {
namespace {

using AnyMessage = std::variant<WSMessage, DCMessage, FileMessage>;

std::string EncodeAny(const AnyMessage& m) {
  return std::visit([](const auto& v) { return Encode(v); }, m);
}

// Decodes text as the same family as like.
base::Result<AnyMessage> DecodeLike(const AnyMessage& like, std::string_view text) {
  auto wrap = [](auto r) -> base::Result<AnyMessage> {
    if (!r.ok()) return r.error();
    return AnyMessage(*r);
  };
  switch (like.index()) {
    case 0:
      return wrap(DecodeWSMessage(text));
    case 1:
      return wrap(DecodeDCMessage(text));
    default:
      return wrap(DecodeFileMessage(text));
  }
}

WSMessage WS(WSType type) {
  WSMessage m;
  m.type = type;
  return m;
}
DCMessage DC(DCType t) {
  DCMessage m;
  m.type = t;
  return m;
}
FileMessage FM(FileType t, std::string id) {
  FileMessage m;
  m.type = t;
  m.id = std::move(id);
  return m;
}

struct WireCase {
  const char* name;
  AnyMessage msg;
  std::string wire;
};

std::vector<WireCase> WireCases() {
  std::vector<WireCase> cases;
  {
    auto m = WS(protocol::WSType::kRegister);
    m.token = "dev-token";
    m.device_id = "d1";
    m.hostname = "PC-1";
    m.os = "windows";
    m.screen = "1920x1080";
    cases.push_back({"register", m,
                     R"({"type":"register","token":"dev-token","device_id":"d1","hostname":"PC-1",)"
                     R"("os":"windows","screen":"1920x1080"})"});
  }
  cases.push_back({"registered", WS(protocol::WSType::kRegistered), R"({"type":"registered"})"});
  {
    auto m = WS(protocol::WSType::kOffer);
    m.session_id = "s1";
    m.sdp = SessionDescription{"offer", "v=0\r\n"};
    cases.push_back(
        {"offer", m,
         R"({"type":"offer","session_id":"s1","sdp":{"type":"offer","sdp":"v=0\r\n"}})"});
  }
  {
    auto m = WS(protocol::WSType::kCandidate);
    m.session_id = "s1";
    m.candidate = ICECandidate{"candidate:1 1 udp 1 1.2.3.4 5 typ host", "", 0, std::nullopt};
    cases.push_back(
        {"candidate with empty sdpMid", m,
         R"({"type":"candidate","session_id":"s1","candidate":{"candidate":)"
         R"("candidate:1 1 udp 1 1.2.3.4 5 typ host","sdpMid":"","sdpMLineIndex":0}})"});
  }
  {
    auto m = WS(protocol::WSType::kCandidate);
    m.candidate = ICECandidate{"c", std::nullopt, std::nullopt, "uf"};
    cases.push_back(
        {"candidate without sdpMid", m,
         R"({"type":"candidate","candidate":{"candidate":"c","usernameFragment":"uf"}})"});
  }
  {
    auto m = WS(protocol::WSType::kDevices);
    DeviceInfo never{"d1", "Office", "PC-1", "windows", "", false, Timestamp()};
    DeviceInfo online{"d2",
                      "Home",
                      "PC-2",
                      "windows",
                      "2560x1440",
                      true,
                      *Timestamp::Parse("2024-03-01T21:00:00.25+09:00")};
    m.devices = {never, online};
    cases.push_back(
        {"devices", m,
         R"({"type":"devices","devices":[{"id":"d1","name":"Office","hostname":"PC-1",)"
         R"("os":"windows","screen":"","online":false,"last_seen":"0001-01-01T00:00:00Z"},)"
         R"({"id":"d2","name":"Home","hostname":"PC-2","os":"windows","screen":)"
         R"("2560x1440","online":true,"last_seen":"2024-03-01T21:00:00.25+09:00"}]})"});
  }
  {
    auto m = WS(protocol::WSType::kError);
    m.code = "unauthorized";
    m.message = "bad <token> & more";
    cases.push_back({"error escapes html characters", m,
                     R"({"type":"error","message":"bad \u003ctoken\u003e \u0026 more",)"
                     R"("code":"unauthorized"})"});
  }
  cases.push_back({"monitor 0", DC(protocol::DCType::kSelectMonitor), R"({"t":"mon"})"});
  {
    auto m = DC(protocol::DCType::kSelectMonitor);
    m.monitor = 2;
    cases.push_back({"monitor 2", m, R"({"t":"mon","mon":2})"});
  }
  cases.push_back({"left button", DC(protocol::DCType::kMouseDown), R"({"t":"md"})"});
  {
    auto m = DC(protocol::DCType::kMouseUp);
    m.button = 2;
    cases.push_back({"right button", m, R"({"t":"mu","b":2})"});
  }
  cases.push_back({"audio off", DC(protocol::DCType::kAudio), R"({"t":"aud"})"});
  {
    auto m = DC(protocol::DCType::kAudio);
    m.audio_on = true;
    cases.push_back({"audio on", m, R"({"t":"aud","enabled":true})"});
  }
  {
    auto m = DC(protocol::DCType::kMouseMove);
    m.x = 0.25;
    m.y = 1;
    cases.push_back({"pointer", m, R"({"t":"mm","x":0.25,"y":1.0})"});
  }
  {
    auto m = DC(protocol::DCType::kMouseMove);
    m.y = 0.5;
    cases.push_back({"pointer at the left edge", m, R"({"t":"mm","y":0.5})"});
  }
  {
    auto m = DC(protocol::DCType::kWheel);
    m.wheel = -120;
    cases.push_back({"wheel", m, R"({"t":"mw","dy":-120})"});
  }
  {
    auto m = DC(protocol::DCType::kKeyDown);
    m.key = "HangulMode";
    cases.push_back({"key", m, R"({"t":"kd","k":"HangulMode"})"});
  }
  {
    auto m = DC(protocol::DCType::kTypeText);
    m.text = "한";
    cases.push_back({"typed text stays utf-8", m, R"({"t":"tx","text":"한"})"});
  }
  {
    auto m = DC(protocol::DCType::kPing);
    m.sent_at_ms = 1709296496123;
    cases.push_back({"ping", m, R"({"t":"ping","ts":1709296496123})"});
  }
  {
    auto m = DC(protocol::DCType::kNetworkStats);
    m.sequence_gaps = 3;
    m.rtt_ms = 40;
    m.fps = 29;
    cases.push_back({"network statistics", m, R"({"t":"ns","loss":3,"rtt":40,"fps":29})"});
  }
  {
    auto m = DC(protocol::DCType::kQuality);
    m.preset = "auto";
    m.fps = 60;
    m.bitrate_kbps = 8000;
    cases.push_back({"quality", m, R"({"t":"qual","fps":60,"bitrate":8000,"preset":"auto"})"});
  }
  {
    auto m = DC(protocol::DCType::kMonitors);
    m.monitor = 1;
    m.monitors = {{0, "\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true},
                  {1, "\\\\.\\DISPLAY2", -1280, 0, 1280, 1024, false}};
    cases.push_back({"monitor list", m,
                     R"({"t":"mons","mon":1,"monitors":[{"index":0,"name":"\\\\.\\DISPLAY1","x":0,)"
                     R"("y":0,"w":1920,"h":1080,"primary":true},{"index":1,"name":)"
                     R"("\\\\.\\DISPLAY2","x":-1280,"y":0,"w":1280,"h":1024}]})"});
  }
  {
    auto m = FM(protocol::FileType::kMeta, "0123456789abcdef");
    m.name = "report.pdf";
    m.size = 5000000000;
    cases.push_back(
        {"file meta", m,
         R"({"t":"meta","id":"0123456789abcdef","name":"report.pdf","size":5000000000})"});
  }
  {
    auto m = FM(protocol::FileType::kChunk, "0123456789abcdef");
    m.data = "AAEC";
    cases.push_back({"first chunk", m, R"({"t":"chunk","id":"0123456789abcdef","data":"AAEC"})"});
  }
  {
    auto m = FM(protocol::FileType::kChunk, "0123456789abcdef");
    m.seq = 7;
    m.data = std::string(16380, 'A') + "+/==";
    cases.push_back({"a full chunk later on", m,
                     R"({"t":"chunk","id":"0123456789abcdef","seq":7,"data":")" +
                         std::string(16380, 'A') + R"(+/=="})"});
  }
  {
    auto m = FM(protocol::FileType::kAck, "x");
    m.ok = true;
    m.saved_path = "C:\\Users\\u\\Downloads\\corvane\\a.txt";
    cases.push_back(
        {"ack saved", m,
         R"({"t":"ack","id":"x","ok":true,"saved_path":"C:\\Users\\u\\Downloads\\corvane\\a.txt"})"});
  }
  {
    auto m = FM(protocol::FileType::kAck, "");
    m.error = "checksum mismatch";
    cases.push_back(
        {"ack failed keeps empty id", m, R"({"t":"ack","id":"","error":"checksum mismatch"})"});
  }
  return cases;
}

TEST(MessagesTest, WireFormsAndRoundTrips) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeAny(c.msg), c.wire);
    auto back = DecodeLike(c.msg, c.wire);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_TRUE(*back == c.msg);
  }
}

// Every message type of the three catalogues with the fields it carries, as the exact bytes
// both sides write: the table the C++ records must keep matching.
std::vector<WireCase> CatalogueCases() {
  std::vector<WireCase> cases;
  auto ws = [&](WSMessage m, std::string wire) { cases.push_back({"ws", std::move(m), wire}); };
  auto dc = [&](DCMessage m, std::string wire) { cases.push_back({"dc", std::move(m), wire}); };
  auto fm = [&](FileMessage m, std::string wire) { cases.push_back({"file", std::move(m), wire}); };
  {
    auto m = WS(protocol::WSType::kRegister);
    m.token = "t";
    m.device_id = "d";
    m.hostname = "h";
    m.os = "windows";
    m.screen = "1x2";
    ws(m, R"({"type":"register","token":"t","device_id":"d","hostname":"h","os":"windows",)"
          R"("screen":"1x2"})");
  }
  ws(WS(protocol::WSType::kRegistered), R"({"type":"registered"})");
  {
    auto m = WS(protocol::WSType::kHello);
    m.token = "s";
    ws(m, R"({"type":"hello","token":"s"})");
  }
  ws(WS(protocol::WSType::kHelloOk), R"({"type":"hello_ok"})");
  {
    auto m = WS(protocol::WSType::kDevices);
    m.devices = {DeviceInfo{"d", "n", "h", "linux", "3x4", true, Timestamp::FromUnix(1, 5)}};
    ws(m, R"({"type":"devices","devices":[{"id":"d","name":"n","hostname":"h","os":"linux",)"
          R"("screen":"3x4","online":true,"last_seen":"1970-01-01T00:00:01.000000005Z"}]})");
  }
  {
    auto m = WS(protocol::WSType::kConnect);
    m.device_id = "d";
    ws(m, R"({"type":"connect","device_id":"d"})");
  }
  {
    auto m = WS(protocol::WSType::kViewerConnected);
    m.viewer_id = "7";
    m.session_id = "s";
    ws(m, R"({"type":"viewer_connected","viewer_id":"7","session_id":"s"})");
  }
  {
    auto m = WS(protocol::WSType::kConnected);
    m.device_id = "d";
    m.session_id = "s";
    ws(m, R"({"type":"connected","device_id":"d","session_id":"s"})");
  }
  {
    auto m = WS(protocol::WSType::kOffer);
    m.session_id = "s";
    m.sdp = SessionDescription{"offer", "v=0"};
    ws(m, R"({"type":"offer","session_id":"s","sdp":{"type":"offer","sdp":"v=0"}})");
  }
  {
    auto m = WS(protocol::WSType::kAnswer);
    m.session_id = "s";
    m.sdp = SessionDescription{"answer", "v=0"};
    ws(m, R"({"type":"answer","session_id":"s","sdp":{"type":"answer","sdp":"v=0"}})");
  }
  {
    auto m = WS(protocol::WSType::kCandidate);
    m.session_id = "s";
    m.candidate = ICECandidate{"c", "0", 1, "u"};
    ws(m, R"({"type":"candidate","session_id":"s","candidate":{"candidate":"c","sdpMid":"0",)"
          R"("sdpMLineIndex":1,"usernameFragment":"u"}})");
  }
  {
    auto m = WS(protocol::WSType::kBye);
    m.session_id = "s";
    ws(m, R"({"type":"bye","session_id":"s"})");
  }
  {
    auto m = WS(protocol::WSType::kViewerDisconnected);
    m.session_id = "s";
    ws(m, R"({"type":"viewer_disconnected","session_id":"s"})");
  }
  {
    auto m = WS(protocol::WSType::kSessionClosed);
    m.session_id = "s";
    m.reason = "offer failed";
    ws(m, R"({"type":"session_closed","session_id":"s","reason":"offer failed"})");
  }
  {
    auto m = WS(protocol::WSType::kClosed);
    m.session_id = "s";
    m.reason = "호스트가 세션을 종료했습니다.";
    ws(m, R"({"type":"closed","session_id":"s","reason":"호스트가 세션을 종료했습니다."})");
  }
  {
    auto m = WS(protocol::WSType::kError);
    m.code = "device_offline";
    m.message = "m";
    ws(m, R"({"type":"error","message":"m","code":"device_offline"})");
  }
  {
    auto m = DC(protocol::DCType::kMouseMove);
    m.x = 0.5;
    m.y = 0.75;
    dc(m, R"({"t":"mm","x":0.5,"y":0.75})");
  }
  {
    auto m = DC(protocol::DCType::kMouseDown);
    m.button = 1;
    dc(m, R"({"t":"md","b":1})");
  }
  {
    auto m = DC(protocol::DCType::kMouseUp);
    m.button = 2;
    dc(m, R"({"t":"mu","b":2})");
  }
  {
    auto m = DC(protocol::DCType::kWheel);
    m.wheel = 120;
    dc(m, R"({"t":"mw","dy":120})");
  }
  {
    auto m = DC(protocol::DCType::kKeyDown);
    m.key = "KeyA";
    dc(m, R"({"t":"kd","k":"KeyA"})");
  }
  {
    auto m = DC(protocol::DCType::kKeyUp);
    m.key = "ControlLeft";
    dc(m, R"({"t":"ku","k":"ControlLeft"})");
  }
  {
    auto m = DC(protocol::DCType::kTypeText);
    m.text = "가";
    dc(m, R"({"t":"tx","text":"가"})");
  }
  {
    auto m = DC(protocol::DCType::kClipboard);
    m.text = "a\nb";
    dc(m, R"({"t":"cb","text":"a\nb"})");
  }
  {
    auto m = DC(protocol::DCType::kSelectMonitor);
    m.monitor = 1;
    dc(m, R"({"t":"mon","mon":1})");
  }
  {
    auto m = DC(protocol::DCType::kMonitors);
    m.monitor = 0;
    m.monitors = {{0, "A", 0, 0, 800, 600, true}};
    dc(m, R"({"t":"mons","monitors":[{"index":0,"name":"A","x":0,"y":0,"w":800,"h":600,)"
          R"("primary":true}]})");
  }
  {
    auto m = DC(protocol::DCType::kAudio);
    m.audio_on = true;
    dc(m, R"({"t":"aud","enabled":true})");
  }
  {
    auto m = DC(protocol::DCType::kPing);
    m.sent_at_ms = 42;
    dc(m, R"({"t":"ping","ts":42})");
  }
  {
    auto m = DC(protocol::DCType::kPong);
    m.sent_at_ms = 42;
    dc(m, R"({"t":"pong","ts":42})");
  }
  {
    auto m = DC(protocol::DCType::kNetworkStats);
    m.sequence_gaps = 1;
    m.rtt_ms = 2;
    m.fps = 3;
    dc(m, R"({"t":"ns","loss":1,"rtt":2,"fps":3})");
  }
  {
    auto m = DC(protocol::DCType::kQuality);
    m.preset = "high";
    m.fps = 30;
    m.bitrate_kbps = 4000;
    dc(m, R"({"t":"qual","fps":30,"bitrate":4000,"preset":"high"})");
  }
  {
    auto m = FM(protocol::FileType::kMeta, "i");
    m.name = "a.txt";
    m.size = 3;
    fm(m, R"({"t":"meta","id":"i","name":"a.txt","size":3})");
  }
  {
    auto m = FM(protocol::FileType::kChunk, "i");
    m.seq = 1;
    m.data = "YWJj";
    fm(m, R"({"t":"chunk","id":"i","seq":1,"data":"YWJj"})");
  }
  {
    auto m = FM(protocol::FileType::kDone, "i");
    m.sha256 = "ba7816bf";
    fm(m, R"({"t":"done","id":"i","sha256":"ba7816bf"})");
  }
  {
    auto m = FM(protocol::FileType::kAck, "i");
    m.ok = true;
    m.saved_path = "/d/a.txt";
    fm(m, R"({"t":"ack","id":"i","ok":true,"saved_path":"/d/a.txt"})");
  }
  return cases;
}

TEST(MessagesTest, EveryMessageTypeHasItsWireForm) {
  for (const WireCase& c : CatalogueCases()) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(EncodeAny(c.msg), c.wire);
    auto back = DecodeLike(c.msg, c.wire);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_TRUE(*back == c.msg);
  }
  EXPECT_EQ(CatalogueCases().size(), 16u + 15u + 4u);
}

// Every type has a name of its own that reads back as that type; any other text is kUnknown,
// which is written as "" and read back as itself.
template <typename T>
void CheckNames(T last) {
  std::set<std::string_view> names;
  for (int i = 1; i <= static_cast<int>(last); ++i) {
    const T type = static_cast<T>(i);
    const std::string_view name = Name(type);
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_TRUE(names.insert(name).second) << name;
    T back{};
    FromName(name, back);
    EXPECT_EQ(back, type) << name;
  }
  EXPECT_EQ(Name(T::kUnknown), "");
  T other = last;
  FromName("resume", other);
  EXPECT_EQ(other, T::kUnknown);
}

TEST(MessagesTest, TypeNamesAreOneToOne) {
  CheckNames(WSType::kError);
  CheckNames(DCType::kQuality);
  CheckNames(FileType::kAck);

  auto unknown = DecodeWSMessage(R"({"type":"later","session_id":"s"})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->type, WSType::kUnknown);
  EXPECT_EQ(Encode(*unknown), R"({"type":"","session_id":"s"})");
  EXPECT_EQ(Encode(DCMessage{}), R"({"t":""})");
}

TEST(MessagesTest, DecodingFillsEmptyValuesAndIgnoresUnknownKeys) {
  auto ws = DecodeWSMessage(
      R"({"type":"viewer_connected","session_id":"s9","extra":{"deep":[1,2]},"code":null,)"
      R"("sdp":null,"devices":null,"Type":"ignored"})");
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  auto want = WS(protocol::WSType::kViewerConnected);
  want.session_id = "s9";
  EXPECT_EQ(*ws, want);

  auto mon = DecodeDCMessage(R"({"t":"mon"})");
  ASSERT_TRUE(mon.ok());
  EXPECT_EQ(mon->monitor, 0);

  // Integers are acceptable float values; float fields take exponents too.
  auto mm = DecodeDCMessage(R"({"t":"mm","x":1,"y":5e-1,"b":-0})");
  ASSERT_TRUE(mm.ok()) << mm.error().Text();
  EXPECT_EQ(mm->x, 1.0);
  EXPECT_EQ(mm->y, 0.5);

  // A candidate's null members stay absent; present empty ones stay present.
  auto cand = DecodeWSMessage(R"({"type":"candidate","candidate":{"candidate":"c","sdpMid":null,)"
                              R"("sdpMLineIndex":65535,"usernameFragment":""}})");
  ASSERT_TRUE(cand.ok()) << cand.error().Text();
  ASSERT_TRUE(cand->candidate.has_value());
  EXPECT_FALSE(cand->candidate->sdp_mid.has_value());
  EXPECT_EQ(cand->candidate->sdp_mline_index, 65535);
  EXPECT_EQ(cand->candidate->username_fragment, "");

  // A "candidate" message without a candidate decodes with the record absent.
  auto bare = DecodeWSMessage(R"({"type":"candidate","session_id":"s"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->candidate.has_value());

  auto file = DecodeFileMessage(R"({"t":"resume","id":"a","seq":7,"name":"x","future":true})");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->type, FileType::kUnknown);
  EXPECT_EQ(file->seq, 7);

  auto dev = DecodeWSMessage(R"({"type":"devices","devices":[null,{"id":"d","last_seen":null}]})");
  ASSERT_TRUE(dev.ok()) << dev.error().Text();
  ASSERT_EQ(dev->devices.size(), 2u);
  EXPECT_EQ(dev->devices[0], DeviceInfo());
  EXPECT_EQ(dev->devices[1].id, "d");
  EXPECT_TRUE(dev->devices[1].last_seen.IsZero());
}

TEST(MessagesTest, DecodeFailures) {
  struct Case {
    int family;  // 0 ws, 1 dc, 2 file
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {0, "", "invalid json"},
      {0, "{\"type\":", "invalid json"},
      {0, "not json", "invalid json"},
      {1, "{\"t\":\"mm\"} trailing", "invalid json"},
      {1, "{\"t\":\"\xff\"}", "invalid json"},
      {0, "[]", "cannot decode array into WSMessage"},
      {1, "\"mm\"", "cannot decode string into DCMessage"},
      {2, "null", "cannot decode null into FileMessage"},
      {2, "42", "cannot decode number into FileMessage"},
      {0, R"({"type":1})", "WSMessage.type: want string, got number"},
      {0, R"({"type":"offer","sdp":"v=0"})", "WSMessage.sdp"},
      {0, R"({"type":"offer","sdp":{"type":"offer","sdp":7}})", "SessionDescription.sdp"},
      {0, R"({"type":"candidate","candidate":{"candidate":"c","sdpMLineIndex":65536}})",
       "sdpMLineIndex: number 65536 out of range"},
      {0, R"({"type":"candidate","candidate":{"candidate":"c","sdpMLineIndex":-1}})",
       "sdpMLineIndex"},
      {0, R"({"type":"candidate","candidate":{"sdpMid":0}})", "ICECandidate.sdpMid"},
      {0, R"({"type":"devices","devices":{}})", "WSMessage.devices: want array, got object"},
      {0, R"({"type":"devices","devices":[1]})", "cannot decode number into DeviceInfo"},
      {0, R"({"type":"devices","devices":[{"online":"yes"}]})", "DeviceInfo.online"},
      {0, R"({"type":"devices","devices":[{"last_seen":"yesterday"}]})", "parsing time"},
      {0, R"({"type":"devices","devices":[{"last_seen":0}]})", "Timestamp: want string"},
      {1, R"({"t":"md","b":1.0})", "DCMessage.b: want integer, got number"},
      {1, R"({"t":"md","b":1e2})", "DCMessage.b"},
      {1, R"({"t":"md","b":"1"})", "DCMessage.b: want integer, got string"},
      {1, R"({"t":"md","b":2147483648})", "DCMessage.b: number 2147483648 out of range"},
      {1, R"({"t":"mw","dy":-2147483649})", "DCMessage.dy"},
      {1, R"({"t":"ping","ts":9223372036854775808})", "DCMessage.ts"},
      {1, R"({"t":"mm","x":"0.5"})", "DCMessage.x: want number, got string"},
      {1, R"({"t":"mm","x":1e400})", "1e400"},
      {1, R"({"t":"aud","enabled":1})", "DCMessage.enabled: want boolean, got number"},
      {1, R"({"t":"mons","monitors":[{"w":1.5}]})", "MonitorInfo.w"},
      {2, R"({"t":"meta","id":"a","size":1.5})", "FileMessage.size"},
      {2, R"({"t":"chunk","id":["a"]})", "FileMessage.id"},
      {2, R"({"t":"ack","id":"a","ok":"true"})", "FileMessage.ok"},
  };
  for (const Case& c : cases) {
    base::Error err;
    if (c.family == 0) err = DecodeWSMessage(c.text).error();
    if (c.family == 1) err = DecodeDCMessage(c.text).error();
    if (c.family == 2) err = DecodeFileMessage(c.text).error();
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.Text().find(c.error_part), std::string::npos) << c.text << " -> " << err.Text();
  }
}

// A message the parser stops in never has its text quoted back: it may hold a credential.
TEST(MessagesTest, DecodeErrorsNeverQuoteTheMessage) {
  for (const char* text :
       {"{\"type\":\"hello\",\"token\":\"s3cr3t-token\n\"}",
        "{\"type\":\"register\",\"token\":\"s3cr3t-token\"", "{\"token\":\"s3cr3t-token\" x}"}) {
    auto decoded = DecodeWSMessage(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_NE(decoded.error().Text().find("invalid json: syntax error at byte "), std::string::npos)
        << decoded.error().Text();
    EXPECT_EQ(decoded.error().Text().find("s3cr3t"), std::string::npos) << decoded.error().Text();
  }
}

// What is not JSON at all is told apart from a message that does not decode by identity.
TEST(MessagesTest, TextThatIsNotJSONIsInvalidJSON) {
  for (const char* text : {"", "not json", "{\"t\":\"mm\"} trailing", "{\"t\":\"\xff\"}",
                           "{\"t\":\"mm\",\"x\":1e400}"}) {
    EXPECT_TRUE(DecodeDCMessage(text).error().Is(kInvalidJSON)) << text;
  }
  for (const char* text : {"[]", "{\"t\":1}", "{\"t\":\"md\",\"b\":\"1\"}"}) {
    const base::Error err = DecodeDCMessage(text).error();
    ASSERT_TRUE(err) << text;
    EXPECT_FALSE(err.Is(kInvalidJSON)) << err.Text();
  }
}

TEST(MessagesTest, EncodingNeverFailsOnBadText) {
  auto m = DC(protocol::DCType::kClipboard);
  m.text = std::string(
      "a\xff"
      "b\x01\xe2\x80\xa8",
      7);
  const std::string wire = Encode(m);
  EXPECT_EQ(wire,
            "{\"t\":\"cb\",\"text\":\"a\xef\xbf\xbd"
            "b\\u0001\\u2028\"}");
  EXPECT_TRUE(DecodeDCMessage(wire).ok());
}

TEST(JsonAdaptersTest, TheFarSidesEscapesAnywhereInAText) {
  struct {
    std::string text, wire;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"<", R"("\u003c")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"<<>>", R"("\u003c\u003c\u003e\u003e")"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9", R"("x\u2028y\u2029")"},
      {"\xE2\x82\xAC \xE2\x80\xA6 &", "\"\xE2\x82\xAC \xE2\x80\xA6 \\u0026\""},  // other U+20xx
      {std::string(5000, 'a') + "&" + std::string(5000, 'b'),
       "\"" + std::string(5000, 'a') + "\\u0026" + std::string(5000, 'b') + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpJSON(nlohmann::ordered_json(c.text)), c.wire);
}

// A record of another package embedding the shared records through the adapters.
TEST(JsonAdaptersTest, EmbedWithTheSameRules) {
  auto parsed =
      ParseJSON(R"({"devices":[{"id":"d","online":true,"last_seen":"2024-01-02T03:04:05Z"}],)"
                R"("mon":{"index":1,"name":"B","x":0,"y":0,"w":1,"h":1}})");
  ASSERT_TRUE(parsed.ok());
  const auto devices = (*parsed)["devices"].get<std::vector<DeviceInfo>>();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].online);
  EXPECT_EQ(devices[0].last_seen.Format(), "2024-01-02T03:04:05Z");
  MonitorInfo mon;
  EXPECT_FALSE(FromJSON((*parsed)["mon"], mon));
  EXPECT_EQ(mon.name, "B");

  DeviceInfo bad;
  const base::Error err = FromJSON(*ParseJSON(R"({"online":"yes"})"), bad);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "DeviceInfo.online: want boolean, got string");
  EXPECT_THROW((void)ParseJSON(R"({"name":3})")->get<MonitorInfo>(), DecodeError);

  nlohmann::ordered_json out;
  out["device"] = devices[0];
  out["when"] = Timestamp();
  EXPECT_EQ(DumpJSON(out),
            R"({"device":{"id":"d","name":"","hostname":"","os":"","screen":"","online":true,)"
            R"("last_seen":"2024-01-02T03:04:05Z"},"when":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(DumpJSON(nlohmann::ordered_json{{"a", 1}, {"b", {1, 2}}}, 2),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace protocol
