#include "platform/linux/clipboard_x11.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/test/x11_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using x11test::XvfbServer;

const std::string kText = "클립보드 한글 😀 🇰🇷 tail";

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = XvfbServer::Start(640, 480);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    auto cb = X11Clipboard::Open(server_->display());
    ASSERT_TRUE(cb.ok()) << cb.error().Text();
    cb_ = std::move(cb).value();
  }

  // What xclip reads from the clipboard for a target.
  std::string XclipOut(const std::string& target = "UTF8_STRING") {
    auto run = server_->Run("xclip", {"-selection", "clipboard", "-o", "-t", target});
    EXPECT_TRUE(run.ok()) << run.error().Text();
    if (!run.ok()) return "";
    EXPECT_TRUE(run->status.success()) << run->err;
    return run->out;
  }

  // Starts xclip owning the clipboard with text; it serves until it is killed or replaced.
  std::unique_ptr<Process> XclipIn(const std::string& text,
                                   const std::string& target = "UTF8_STRING") {
    auto p = server_->Spawn("xclip", {"-selection", "clipboard", "-i", "-quiet", "-t", target});
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p.ok()) return nullptr;
    EXPECT_FALSE((*p)->Stdin()->Write(text));
    (*p)->CloseStdin();
    return std::move(p).value();
  }

  // ReadText once it gives want, or its last answer after a few seconds.
  std::pair<std::string, bool> ReadUntil(const std::pair<std::string, bool>& want) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    auto got = clipboard::ReadText(*cb_);
    while (got != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      got = clipboard::ReadText(*cb_);
    }
    return got;
  }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<X11Clipboard> cb_;
};

TEST_F(X11ClipboardTest, WrittenTextIsServedToAnotherClient) {
  EXPECT_EQ(clipboard::ReadText(*cb_), std::make_pair(std::string(), false)) << "empty at first";
  ASSERT_TRUE(clipboard::WriteText(*cb_, kText));
  EXPECT_EQ(XclipOut(), kText);
  EXPECT_EQ(XclipOut("text/plain;charset=utf-8"), kText);
  EXPECT_EQ(XclipOut("TEXT"), kText);
  std::string targets = XclipOut("TARGETS");
  for (const char* t :
       {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"}) {
    EXPECT_NE(targets.find(std::string(t) + "\n"), std::string::npos) << t << " in " << targets;
  }
  EXPECT_EQ(clipboard::ReadText(*cb_), std::make_pair(kText, true)) << "our own text reads back";

  ASSERT_TRUE(clipboard::WriteText(*cb_, "café ok"));
  EXPECT_EQ(XclipOut("STRING"), "caf\xE9 ok") << "Latin-1 for old clients";
}

TEST_F(X11ClipboardTest, AnotherClientsTextIsRead) {
  ASSERT_TRUE(clipboard::WriteText(*cb_, "ours"));
  auto xclip = XclipIn(kText);
  ASSERT_TRUE(xclip);
  EXPECT_EQ(ReadUntil({kText, true}), std::make_pair(kText, true));

  // Taking it back, then the other client's text again.
  ASSERT_TRUE(clipboard::WriteText(*cb_, "ours again"));
  EXPECT_EQ(clipboard::ReadText(*cb_), std::make_pair(std::string("ours again"), true));
  EXPECT_EQ(XclipOut(), "ours again");
  EXPECT_FALSE(xclip->Kill());
  xclip->Wait();
  auto second = XclipIn("second 두번째");
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadUntil({"second 두번째", true}).first, "second 두번째");

  // The owner going away leaves no text.
  EXPECT_FALSE(second->Kill());
  second->Wait();
  EXPECT_EQ(ReadUntil({"", false}), std::make_pair(std::string(), false));
}

TEST_F(X11ClipboardTest, PictureOnlyClipboardHasNoText) {
  ASSERT_TRUE(clipboard::WriteText(*cb_, "ours"));
  auto xclip = XclipIn("\x89PNG\r\n", "image/png");
  ASSERT_TRUE(xclip);
  EXPECT_EQ(ReadUntil({"", false}), std::make_pair(std::string(), false));
  // Latin-1 text from a client offering only STRING is still read.
  EXPECT_FALSE(xclip->Kill());
  xclip->Wait();
  auto latin1 = XclipIn("caf\xE9", "STRING");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(ReadUntil({"café", true}), std::make_pair(std::string("café"), true));
}

TEST_F(X11ClipboardTest, OversizedTextsAreCutAtTheLimit) {
  // 3 MB of three-byte characters, sent incrementally: the first 131,072 bytes arrive, the
  // character cut in two as U+FFFD.
  std::string big;
  while (big.size() < 3'000'000) big += "가";
  auto xclip = XclipIn(big);
  ASSERT_TRUE(xclip);
  std::string want = big.substr(0, clipboard::kMaxTextBytes - 2) + "\xEF\xBF\xBD";
  auto got = ReadUntil({want, true});
  EXPECT_TRUE(got.second);
  EXPECT_EQ(got.first.size(), want.size());
  EXPECT_TRUE(got.first == want);
  EXPECT_FALSE(xclip->Kill());
  xclip->Wait();

  std::string ascii(200'000, 'z');
  ASSERT_TRUE(clipboard::WriteText(*cb_, ascii));
  EXPECT_EQ(XclipOut().size(), clipboard::kMaxTextBytes);
}

TEST_F(X11ClipboardTest, EmptyTextAndClose) {
  ASSERT_TRUE(clipboard::WriteText(*cb_, ""));
  EXPECT_EQ(clipboard::ReadText(*cb_), std::make_pair(std::string(), true));
  EXPECT_EQ(XclipOut(), "");

  cb_->Close();
  EXPECT_EQ(clipboard::ReadText(*cb_), std::make_pair(std::string(), false));
  EXPECT_FALSE(clipboard::WriteText(*cb_, "after close"));
  cb_->Close();
}

TEST(X11ClipboardOpen, FailsClearlyWithoutADisplay) {
  const std::string gone = XvfbServer::UnservedDisplay();
  auto cb = X11Clipboard::Open(gone);
  ASSERT_FALSE(cb.ok());
  EXPECT_EQ(cb.error().Text(), "open X display \"" + gone + "\": cannot connect");
}

}  // namespace
}  // namespace platform
