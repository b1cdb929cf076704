#include "viewer/h264_depacketizer.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Annex(std::initializer_list<Bytes> units) {
  std::string out;
  for (const Bytes& u : units) {
    out.append("\0\0\0\1", 4);
    out.append(u.begin(), u.end());
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<Bytes> payloads;
  std::string want;     // the stream after every payload
  bool last_ok = true;  // what the last Push returns
};

TEST(H264Depacketizer, Payloads) {
  const Case cases[] = {
      {"single unit", {{0x65, 1, 2, 3}}, Annex({{0x65, 1, 2, 3}})},
      {"aggregate of two",
       {{24, 0, 2, 0x67, 9, 0, 3, 0x68, 7, 7}},
       Annex({{0x67, 9}, {0x68, 7, 7}})},
      {"aggregate cut short", {{24, 0, 5, 0x67, 9}}, "", false},
      {"fragments rejoin with the original header",
       {{0x7c, 0x85, 1, 2}, {0x7c, 0x05, 3}, {0x7c, 0x45, 4}},
       Annex({{0x65, 1, 2, 3, 4}})},
      {"fragment without its start", {{0x7c, 0x05, 3}, {0x7c, 0x45, 4}}, "", false},
      {"a new start drops the unfinished unit",
       {{0x7c, 0x85, 1}, {0x7c, 0x81, 2}, {0x7c, 0x41, 3}},
       Annex({{0x61, 2, 3}})},
      {"unknown type", {{0x1e, 1}}, "", false},
      {"empty payload", {{}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264Depacketizer d;
    std::string out;
    bool ok = true;
    for (const Bytes& p : c.payloads) ok = d.Push(p, &out);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(ok, c.last_ok);
  }
}

TEST(H264Depacketizer, ResetForgetsTheFragmentInProgress) {
  H264Depacketizer d;
  std::string out;
  ASSERT_TRUE(d.Push({0x7c, 0x85, 1}, &out));
  d.Reset();
  EXPECT_FALSE(d.Push({0x7c, 0x45, 2}, &out));
  EXPECT_EQ(out, "");
}

// An access unit's last packet ends it with one delimiter, whether the stream carried
// delimiters of its own (left out) or not.
TEST(H264Depacketizer, EachAccessUnitEndsWithOneDelimiter) {
  const Bytes kDelimiter = {9, 0xf0};
  H264Depacketizer d;
  std::string out;
  ASSERT_TRUE(d.Push({24, 0, 2, 9, 0x10, 0, 2, 0x67, 1, 0, 2, 0x68, 2}, &out));
  ASSERT_TRUE(d.Push({0x7c, 0x85, 1, 2}, &out));
  ASSERT_TRUE(d.Push({0x7c, 0x45, 3}, &out));
  d.EndAccessUnit(&out);
  EXPECT_EQ(out, Annex({{0x67, 1}, {0x68, 2}, {0x65, 1, 2, 3}, kDelimiter}));
  out.clear();
  ASSERT_TRUE(d.Push({9, 0x30}, &out));
  ASSERT_TRUE(d.Push({0x41, 7}, &out));
  d.EndAccessUnit(&out);
  EXPECT_EQ(out, Annex({{0x41, 7}, kDelimiter}));
}

TEST(H264Depacketizer, AnEndlessFragmentIsDroppedAtTheLimit) {
  H264Depacketizer d;
  std::string out;
  Bytes middle(1200, 0xab);
  middle[0] = 0x7c;
  middle[1] = 0x05;
  Bytes start = middle;
  start[1] = 0x85;
  ASSERT_TRUE(d.Push(start, &out));
  bool dropped = false;
  for (size_t sent = 0; sent <= kMaxFragmentedUnit && !dropped; sent += middle.size() - 2) {
    dropped = !d.Push(middle, &out);
  }
  EXPECT_TRUE(dropped);
  // What follows the drop is no longer part of that unit.
  Bytes end = middle;
  end[1] = 0x45;
  EXPECT_FALSE(d.Push(end, &out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace viewer
