#include "platform/win32/window_clipboard.h"

#include <gtest/gtest.h>

#include "platform/win32/test/clipboard_support.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

using test::PutUnicodeBlock;
using test::UnicodeBlock;

std::string Units(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * 2);
}

class WindowClipboardTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      hwnd_ = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
      ASSERT_NE(hwnd_, nullptr);
    }
  }
  void TearDown() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  HWND hwnd_ = nullptr;
};

TEST_P(WindowClipboardTest, CopyAndReadRoundTripKoreanAndNonBmp) {
  const std::string text = "복사한 글 \xF0\x9F\x8E\x89 done";
  CopyToClipboard(hwnd_, text);
  EXPECT_EQ(UnicodeBlock(), Units(Widen(text)));
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(text, true));
}

TEST_P(WindowClipboardTest, TextWithZeroIsNotCopied) {
  CopyToClipboard(hwnd_, "kept");
  CopyToClipboard(hwnd_, std::string("x\0y", 3));
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string("kept"), true));
}

TEST_P(WindowClipboardTest, ReadLimitsAndEmptyCases) {
  // 200,000 bytes of text: the first 65,536 units.
  ASSERT_TRUE(PutUnicodeBlock(Units(std::wstring(100000, L'b'))));
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string(65536, 'b'), true));
  ASSERT_TRUE(PutUnicodeBlock(std::string(2, '\0')));
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string(), true));
  ASSERT_TRUE(test::EmptyTheClipboard());
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string(), false));
  CopyToClipboard(hwnd_, "");
  EXPECT_EQ(UnicodeBlock(), std::string(2, '\0'));
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string(), true));
}

TEST_P(WindowClipboardTest, ClipboardHeldElsewhereFailsQuietly) {
  CopyToClipboard(hwnd_, "before");
  {
    test::ClipboardHolder holder(/*with_window=*/true);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string(), false));
    CopyToClipboard(hwnd_, "during");
  }
  EXPECT_EQ(ReadFromClipboard(hwnd_), std::make_pair(std::string("before"), true));
}

INSTANTIATE_TEST_SUITE_P(OwnerWindow, WindowClipboardTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Window" : "NoWindow"; });

}  // namespace
}  // namespace platform::win32
