#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CryptoTest, Sha256KnownVectorsWholeAndIncremental) {
  EXPECT_EQ(HexEncode(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256Hasher h;
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(HexEncode(h.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoTest, Base64RoundTripAndStrictDecoding) {
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    auto back = Base64Decode(Base64Encode(all.substr(0, n)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, all.substr(0, n));
  }
  EXPECT_EQ(Base64Encode("hi"), "aGk=");
  struct {
    const char* in;
    bool ok;
  } cases[] = {{"aGk=", true},  {"aGk", false},  {"aG=k", false}, {"a Gk=", false},
               {"aGl=", false}, {"====", false}, {"!!!!", false}, {"", true}};
  for (auto& c : cases) EXPECT_EQ(Base64Decode(c.in).ok(), c.ok) << c.in;
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  auto a = RandomBytes(8), b = RandomBytes(8);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 8u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(HexEncode(*a).size(), 16u);
}

}  // namespace
}  // namespace base
