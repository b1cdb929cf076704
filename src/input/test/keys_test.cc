#include "input/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace input {
namespace {

TEST(KeyTable, HasEveryKeyOnceAndInvertsExactly) {
  auto rows = KeyTable();
  ASSERT_EQ(rows.size(), 108u);
  std::set<std::string_view> names;
  std::set<std::pair<uint16_t, bool>> scans;
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name";
    EXPECT_TRUE(scans.insert({row.scan.code, row.scan.ext}).second) << "duplicate scan code";
    EXPECT_EQ(ScanToCode(row.scan.code, row.scan.ext), row.name);
    EXPECT_EQ(LookupKey(row.name), row.scan);
  }
}

TEST(KeyTable, ScanCodesOfNotableKeys) {
  struct Case {
    const char* name;
    ScanCode scan;
  } cases[] = {
      {"KeyA", {0x1E, false}},        {"Enter", {0x1C, false}},
      {"NumpadEnter", {0x1C, true}},  {"Pause", {0x46, true}},
      {"ScrollLock", {0x46, false}},  {"NumLock", {0x45, false}},
      {"HangulMode", {0x72, false}},  {"Hanja", {0x71, false}},
      {"IntlRo", {0x73, false}},      {"ControlRight", {0x1D, true}},
      {"NumpadDivide", {0x35, true}}, {"NumpadMultiply", {0x37, false}},
      {"PrintScreen", {0x37, true}},  {"F12", {0x58, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupKey(c.name), c.scan);
    EXPECT_EQ(ScanToCode(c.scan.code, c.scan.ext), c.name);
  }
}

TEST(KeyTable, UnknownPairsGiveEmptyName) {
  EXPECT_EQ(ScanToCode(0x00, false), "");
  EXPECT_EQ(ScanToCode(0x00, true), "");
  EXPECT_EQ(ScanToCode(0x1E, true), "");  // KeyA has no extended twin
  EXPECT_EQ(ScanToCode(0x45, true), "");  // Pause is 46 E, not 45 E
  EXPECT_EQ(ScanToCode(0x1E + 0x100, false), "");
}

TEST(KeyAliases, ResolveCaseSensitively) {
  EXPECT_EQ(CanonicalCode("Lang1"), "HangulMode");
  EXPECT_EQ(CanonicalCode("Lang2"), "Hanja");
  EXPECT_EQ(CanonicalCode("KeyA"), "KeyA");
  EXPECT_EQ(CanonicalCode("lang1"), "lang1");
  EXPECT_EQ(CanonicalCode(""), "");

  EXPECT_EQ(LookupKey("Lang1"), (ScanCode{0x72, false}));
  EXPECT_EQ(LookupKey("Lang2"), (ScanCode{0x71, false}));
  EXPECT_EQ(LookupKey("lang1"), std::nullopt);
  EXPECT_EQ(LookupKey("keya"), std::nullopt);
  EXPECT_EQ(LookupKey(""), std::nullopt);
}

}  // namespace
}  // namespace input
