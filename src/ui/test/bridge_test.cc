/*
 * Exercises the bridge that turns a page function's name and JSON argument text into a typed C++
 * call and its result back into JSON. The fixture registers three handlers that leave traces in
 * the fixture's fields, so a test can tell whether a handler ran and with which values. Two tests
 * call the bridge directly; the last binds it to a fake web view and goes through the window
 * thread's task queue and the asynchronous reply.
 */
#include "ui/bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/test/fake_web_view.h"

namespace ui {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.Add<>("corvaneReady", [this] { ++calls_; });
    // Returns a result object, where the other two handlers return nothing. An id of "ok" succeeds
    // with an empty error text, which the encoded answer leaves out; any other id fails with a
    // message.
    bridge_.Add<std::string, bool>("corvaneConnectDevice", [this](const std::string& id, bool b) {
      last_ = id + (b ? ":self" : "");
      return ActionResult{id == "ok", id == "ok" ? "" : "기기를 찾을 수 없습니다."};
    });
    bridge_.Add<int, std::string>("corvaneSaveSettings", [this](int fps, const std::string& p) {
      last_ = std::to_string(fps) + " " + p;
    });
  }
  Bridge bridge_;
  int calls_ = 0;
  std::string last_;
};

TEST_F(BridgeTest, DecodesArgumentsAndEncodesResults) {
  auto r = bridge_.Call("corvaneConnectDevice", R"(["ok",true])");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, R"({"ok":true})");
  EXPECT_EQ(last_, "ok:self");

  r = bridge_.Call("corvaneConnectDevice", R"(["d2",false])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, R"({"ok":false,"error":"기기를 찾을 수 없습니다."})");

  r = bridge_.Call("corvaneReady", "[]");
  ASSERT_TRUE(r.ok());
  // A handler without a return value still answers, with JSON null.
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(calls_, 1);

  r = bridge_.Call("corvaneSaveSettings", R"([-7,"💡 high"])");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(last_, "-7 💡 high");
}

TEST_F(BridgeTest, RejectsBadCallsWithAClearTextAndRunsNothing) {
  // Already as long as the whole limit, so the brackets, quotes and second argument push the text
  // over it by 9 bytes: 2 before the string and 7 after.
  const std::string huge(kMaxCallBytes, 'x');
  // The integer rows sit just outside the 32-bit range or would wrap: 4294967296 cut to 32 bits
  // would be 0, and -2147483649 is one below the smallest int.
  struct Case {
    std::string name, args, error;
  } cases[] = {
      {"corvaneConnectDevice", R"(["d1"])", "corvaneConnectDevice: want 2 arguments, got 1"},
      {"corvaneConnectDevice", R"(["d1",true,3])", "corvaneConnectDevice: want 2 arguments, got 3"},
      {"corvaneReady", R"([null])", "corvaneReady: want 0 arguments, got 1"},
      {"corvaneConnectDevice", R"([7,true])",
       "corvaneConnectDevice: argument 1: want a string, got an integer"},
      {"corvaneConnectDevice", R"(["d1","yes"])",
       "corvaneConnectDevice: argument 2: want a boolean, got string"},
      {"corvaneSaveSettings", R"([29.5,"auto"])",
       "corvaneSaveSettings: argument 1: want an integer, got number"},
      {"corvaneSaveSettings", R"([1e3,"auto"])",
       "corvaneSaveSettings: argument 1: want an integer, got number"},
      {"corvaneSaveSettings", R"([4294967296,"auto"])",
       "corvaneSaveSettings: argument 1: integer out of range"},
      {"corvaneSaveSettings", R"([-2147483649,"auto"])",
       "corvaneSaveSettings: argument 1: integer out of range"},
      {"corvaneSaveSettings", R"([30,null])",
       "corvaneSaveSettings: argument 2: want a string, got null"},
      {"corvaneSaveSettings", R"({"fps":30})",
       "corvaneSaveSettings: arguments are not a JSON array"},
      {"corvaneConnectDevice", R"(["d1",)", "corvaneConnectDevice: arguments: "},
      {"corvaneConnectDevice", "[\"\xff\",true]", "corvaneConnectDevice: arguments: "},
      {"corvaneConnectDevice", "[\"" + huge + "\",true]",
       "corvaneConnectDevice: arguments too large (" + std::to_string(kMaxCallBytes + 9) +
           " bytes, at most 65536)"},
      {"corvaneFormatDisk", "[]", "unknown page function \"corvaneFormatDisk\""},
      {"\n" + std::string(500, 'y'), "[]", "unknown page function \"\\n" + std::string(63, 'y')},
  };
  for (const auto& c : cases) {
    auto r = bridge_.Call(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    // Compares only the start of the message, so rows ending in "arguments: " don't depend on the
    // JSON parser's own wording.
    EXPECT_EQ(r.error().Text().substr(0, c.error.size()), c.error) << c.args.substr(0, 80);
  }
  // Checked after all rows: a rejected call must not have reached its handler, not even with the
  // arguments that did decode.
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(last_, "");
}

TEST_F(BridgeTest, BindsEveryNameAndAnswersThroughTheReply) {
  auto page = std::make_shared<testing::FakePage>();
  testing::FakeWebView wv(page);
  ASSERT_FALSE(bridge_.BindAll(wv));
  // The names come in the order they were added, not sorted.
  EXPECT_EQ(bridge_.Names(), (std::vector<std::string>{"corvaneReady", "corvaneConnectDevice",
                                                       "corvaneSaveSettings"}));
  // Binding a name twice fails and names the function.
  base::Error err = bridge_.BindAll(wv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("bind corvaneReady: ", 0), 0u) << err.Text();

  // Calls through the page are queued tasks, so without a running loop each would wait until its
  // timeout.
  std::thread loop([page] { page->RunLoop(); });
  auto ok = page->Call("corvaneConnectDevice", R"(["ok",false])");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, R"({"ok":true})");
  auto bad = page->Call("corvaneConnectDevice", R"(["ok"])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "corvaneConnectDevice: want 2 arguments, got 1");
  // The loop returns only once the window is closed, so this has to come before the join.
  page->UserClose();
  loop.join();
}

}  // namespace
}  // namespace ui
