#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace clipboard {
namespace {

// A clipboard in memory that stores text the way the chosen platform does.
class MemoryBackend : public Backend {
 public:
  explicit MemoryBackend(bool wide) : wide_(wide) {}

  std::optional<RawText> Read() override { return held; }
  bool Write(std::string_view text) override {
    ++writes;
    if (fail_writes) return false;
    if (wide_) {
      held = base::Utf8ToUtf16(text) + u'\0';
    } else {
      held = std::string(text);
    }
    return true;
  }

  std::optional<RawText> held;
  bool fail_writes = false;
  int writes = 0;

 private:
  bool wide_;
};

const std::string kKoreanEmoji = "안녕하세요, 클립보드 😀 𝄞 end";

TEST(ClipboardText, RoundTripsKoreanAndNonBMPText) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "utf-16" : "utf-8");
    MemoryBackend b(wide);
    ASSERT_TRUE(WriteText(b, kKoreanEmoji));
    EXPECT_EQ(ReadText(b), std::make_pair(kKoreanEmoji, true));
  }
}

TEST(ClipboardText, NoTextReadsAsFalse) {
  MemoryBackend b(true);
  EXPECT_EQ(ReadText(b), std::make_pair(std::string(), false));
}

TEST(ClipboardText, EmptyTextIsStoredAsATerminatorAlone) {
  MemoryBackend b(true);
  ASSERT_TRUE(WriteText(b, ""));
  EXPECT_EQ(std::get<std::u16string>(*b.held), std::u16string(1, u'\0'));
  EXPECT_EQ(ReadText(b), std::make_pair(std::string(), true));
}

TEST(ClipboardText, ZeroCharacterIsRefusedAndLeavesTheClipboard) {
  MemoryBackend b(false);
  ASSERT_TRUE(WriteText(b, "before"));
  EXPECT_FALSE(WriteText(b, std::string("a\0b", 3)));
  EXPECT_EQ(b.writes, 1);
  EXPECT_EQ(ReadText(b).first, "before");
}

TEST(ClipboardText, BackendFailureIsFalse) {
  MemoryBackend b(false);
  b.fail_writes = true;
  EXPECT_FALSE(WriteText(b, "x"));
}

TEST(ClipboardText, WritesAreCutAtTheLimit) {
  MemoryBackend b(false);
  // 131,071 ASCII bytes then a 3-byte character: only its first byte fits.
  std::string text(kMaxTextBytes - 1, 'a');
  text += "가나";
  ASSERT_TRUE(WriteText(b, text));
  const std::string& stored = std::get<std::string>(*b.held);
  EXPECT_EQ(stored, std::string(kMaxTextBytes - 1, 'a') + "\xEF\xBF\xBD");

  // A zero past the limit is cut away with the rest.
  std::string tail_zero(kMaxTextBytes, 'b');
  tail_zero += '\0';
  EXPECT_TRUE(WriteText(b, tail_zero));
  EXPECT_EQ(std::get<std::string>(*b.held), std::string(kMaxTextBytes, 'b'));
}

TEST(ClipboardText, InvalidBytesAreWrittenAsReplacementCharacters) {
  MemoryBackend b(false);
  ASSERT_TRUE(WriteText(b,
                        "a\xFF"
                        "b"));
  EXPECT_EQ(std::get<std::string>(*b.held),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(DecodeRawText, ReadsWithinTheLimitUpToTheFirstZero) {
  struct Case {
    const char* what;
    RawText raw;
    std::string want;
  } cases[] = {
      {"100,000 units read as 65,536", std::u16string(100000, u'가'),
       [] {
         std::string s;
         for (size_t i = 0; i < kMaxTextUnits; ++i) s += "가";
         return s;
       }()},
      {"200,000 bytes read as 131,072", std::string(200000, 'x'), std::string(kMaxTextBytes, 'x')},
      {"a character cut by the byte limit", std::string(kMaxTextBytes - 1, 'x') + "가",
       std::string(kMaxTextBytes - 1, 'x') + "\xEF\xBF\xBD"},
      {"two bytes of a character before the limit", std::string(kMaxTextBytes - 2, 'x') + "가",
       std::string(kMaxTextBytes - 2, 'x') + "\xEF\xBF\xBD"},
      {"a surrogate pair cut by the unit limit", std::u16string(kMaxTextUnits - 1, u'a') + u"😀",
       std::string(kMaxTextUnits - 1, 'a') + "\xEF\xBF\xBD"},
      {"terminated units", std::u16string(u"abc\0def", 7), "abc"},
      {"a block starting with zero", std::u16string(2, u'\0'), ""},
      {"terminated bytes", std::string("abc\0def", 7), "abc"},
      {"unpaired surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {"invalid bytes", std::string("\xC3(ok"), "\xEF\xBF\xBD(ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeRawText(c.raw), c.want);
  }
}

}  // namespace
}  // namespace clipboard
