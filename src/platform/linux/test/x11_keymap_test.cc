#include "platform/linux/x11_keymap.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

TEST(X11Keymap, EveryTableKeyRoundTripsThroughADistinctKeycode) {
  std::set<int> keycodes;
  for (const input::KeyRow& row : input::KeyTable()) {
    SCOPED_TRACE(std::string(row.name));
    auto kc = XKeycodeFromScan(row.scan);
    ASSERT_TRUE(kc.has_value());
    EXPECT_GE(*kc, 9);
    EXPECT_LE(*kc, 255);
    EXPECT_TRUE(keycodes.insert(*kc).second) << "keycode " << *kc << " used twice";
    auto back = ScanFromXKeycode(*kc);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(input::ScanToCode(back->code, back->ext), row.name);
  }
}

TEST(X11Keymap, KnownPositions) {
  struct Case {
    const char* name;
    int keycode;
  } cases[] = {
      {"Escape", 9},         {"KeyA", 38},          {"Enter", 36},  {"NumpadEnter", 104},
      {"ControlRight", 105}, {"ArrowUp", 111},      {"Pause", 127}, {"PrintScreen", 107},
      {"HangulMode", 130},   {"Hanja", 131},        {"IntlRo", 97}, {"MetaLeft", 133},
      {"ContextMenu", 135},  {"NumpadDivide", 106}, {"F12", 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XKeycodeFromScan(*input::LookupKey(c.name)), c.keycode);
  }
  EXPECT_EQ(EvdevFromScan({0x00, false}), std::nullopt);
  EXPECT_EQ(EvdevFromScan({0x1E, true}), std::nullopt);
  EXPECT_EQ(ScanFromEvdev(0), std::nullopt);
  EXPECT_EQ(ScanFromEvdev(250), std::nullopt);
}

}  // namespace
}  // namespace platform
