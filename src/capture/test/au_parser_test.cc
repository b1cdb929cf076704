#include "capture/au_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/test/test_util.h"
#include "platform/process.h"

namespace capture {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ScriptedReader;

// Bytes from a readable form: "00 00 01 65 ab".
std::string B(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::vector<std::string> AllUnits(AUParser& p, base::Error* end = nullptr) {
  std::vector<std::string> units;
  for (;;) {
    base::Result<std::string> u = p.Next();
    if (!u.ok()) {
      if (end) *end = u.error();
      return units;
    }
    units.push_back(std::move(u).value());
  }
}

TEST(FindStartCodeTest, FindsThreeAndFourByteCodes) {
  struct Case {
    const char* data;
    size_t start;
    std::ptrdiff_t index;
    int length;
  };
  const Case cases[] = {
      {"00 00 01 65", 0, 0, 3},
      {"00 00 00 01 65", 0, 0, 4},
      {"ab 00 00 01", 0, 1, 3},
      {"00 00 00 00 01", 0, 1, 4},  // earlier zeros stay with the previous unit
      {"00 00 01 65 00 00 01", 1, 4, 3},
      {"00 00", 0, -1, 0},
      {"00 00 00", 0, -1, 0},  // the last byte of a code has not arrived yet
      {"00 01 00 02 01", 0, -1, 0},
      {"", 0, -1, 0},
  };
  for (const Case& c : cases) {
    const StartCode sc = FindStartCode(B(c.data), c.start);
    EXPECT_EQ(sc.index, c.index) << c.data;
    EXPECT_EQ(sc.length, c.length) << c.data;
  }
}

TEST(AppendStartCodeTest, AppendsFourByteCode) {
  std::string s = "x";
  AppendStartCode(s);
  EXPECT_EQ(s, "x" + B("00 00 00 01"));
}

std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// One RIFF chunk, padded to an even length.
std::string Chunk(const std::string& id, const std::string& data) {
  return id + Le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? B("00") : "");
}

std::string List(const std::string& type, const std::string& body) {
  return "LIST" + Le32(static_cast<uint32_t>(body.size() + 4)) + type + body;
}

// The start of an AVI stream as FFmpeg writes it to a pipe: sizes of RIFF and "movi" unknown.
std::string AviHead() {
  return "RIFF" + B("ff ff ff ff") + "AVI " +
         List("hdrl", Chunk("avih", std::string(56, '\0')) +
                          List("strl", Chunk("strh", std::string(56, '\1')))) +
         List("INFO", Chunk("ISFT", "Lavf59.27.100")) + Chunk("JUNK", std::string(1016, '\0')) +
         "LIST" + B("ff ff ff ff") + "movi";
}

// The stream cut into reads of n bytes.
std::vector<std::string> Reads(const std::string& stream, size_t n) {
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size(); at += n) out.push_back(stream.substr(at, n));
  return out;
}

const std::string kKeyPicture =
    B("00 00 00 01 67 42 c0 1f 00 00 00 01 68 ce 3c 80 00 00 01 65 88 84");
const std::string kKeyUnit =
    B("00 00 00 01 67 42 c0 1f 00 00 00 01 68 ce 3c 80 00 00 00 01 65 88 84");

TEST(IsKeyUnitTest, FindsAnIdrSliceAnywhereInTheUnit) {
  EXPECT_TRUE(IsKeyUnit(kKeyUnit));
  EXPECT_TRUE(IsKeyUnit(B("00 00 01 65 88")));
  EXPECT_FALSE(IsKeyUnit(B("00 00 00 01 41 9a")));
  EXPECT_FALSE(IsKeyUnit(B("00 00 00 01 67 42 00 00 00 01 68 ce 00 00 00 01 41 9a")));
  EXPECT_FALSE(IsKeyUnit(B("65 88 84")));  // no start code
  EXPECT_FALSE(IsKeyUnit(""));
}

struct ParseCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> units;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, CutsUnits) {
  ScriptedReader reader(GetParam().chunks);
  AUParser parser(reader, 65536);
  base::Error end;
  EXPECT_THAT(AllUnits(parser, &end), ElementsAreArray(GetParam().units));
  EXPECT_TRUE(end.Is(base::kEndOfStream)) << end.Text();
  EXPECT_TRUE(parser.Next().error().Is(base::kEndOfStream)) << "the end is reported again";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ParseTest,
    ::testing::Values(
        ParseCase{"ParameterSetsJoinTheKeySlice",
                  {B("00 00 00 01 67 42 00 1f 00 00 00 01 68 ce 3c 80 00 00 01 65 88 84")},
                  {B("00 00 00 01 67 42 00 1f 00 00 00 01 68 ce 3c 80 00 00 00 01 65 88 84")}},
        ParseCase{"DelimiterJoinsTheSlice",
                  {B("00 00 00 01 09 f0 00 00 00 01 41 9a 02")},
                  {B("00 00 00 01 09 f0 00 00 00 01 41 9a 02")}},
        ParseCase{"TwoSlicesOfOnePicture",
                  {B("00 00 00 01 67 11 00 00 00 01 65 aa 00 00 00 01 65 bb")},
                  {B("00 00 00 01 67 11 00 00 00 01 65 aa"), B("00 00 00 01 65 bb")}},
        ParseCase{"EmptyUnitsProduceNothing",
                  {B("00 00 01 00 00 01 41 01 00 00 00 01 00 00 00 01 41 02")},
                  {B("00 00 00 01 41 01"), B("00 00 00 01 41 02")}},
        ParseCase{"StartCodeSplitAcrossReads",
                  {B("00 00 00 01 41 01 00 00"), B("00 01 41 02")},
                  {B("00 00 00 01 41 01"), B("00 00 00 01 41 02")}},
        ParseCase{"EveryByteItsOwnRead",
                  {B("00"), B("00"), B("01"), B("67"), B("00"), B("00"), B("00"), B("01"), B("65"),
                   B("77")},
                  {B("00 00 00 01 67 00 00 00 01 65 77")}},
        ParseCase{"ExtraZeroStaysWithThePreviousUnit",
                  {B("00 00 00 01 41 01 00 00 00 00 01 41 02")},
                  {B("00 00 00 01 41 01 00"), B("00 00 00 01 41 02")}},
        ParseCase{"TrailingParameterSetsAreNeverEmitted",
                  {B("00 00 00 01 65 01 00 00 00 01 67 02 00 00 00 01 68 03")},
                  {B("00 00 00 01 65 01")}},
        ParseCase{"BytesBeforeTheFirstCodeAreSkipped",
                  {B("ff ee 00 00"), B("01 41 05")},
                  {B("00 00 00 01 41 05")}},
        ParseCase{"EverySliceType",
                  {B("00 00 01 01 00 00 01 02 00 00 01 03 00 00 01 04 00 00 01 25 00 00 01 06 "
                     "00 00 01 1f")},
                  {B("00 00 00 01 01"), B("00 00 00 01 02"), B("00 00 00 01 03"),
                   B("00 00 00 01 04"), B("00 00 00 01 25")}},
        ParseCase{"NoStartCodeAtAll", {B("12 34 56")}, {}}, ParseCase{"EmptyStream", {}, {}},
        // AVI: each video chunk is one picture; everything else streams past.
        ParseCase{
            "AviChunksArePictures",
            Reads(AviHead() + Chunk("00dc", kKeyPicture) + Chunk("00dc", B("00 00 00 01 41 9a")),
                  7),
            {kKeyUnit, B("00 00 00 01 41 9a")}},
        ParseCase{
            "AviPadsIndexesAudioAndUncompressedVideo",
            Reads(AviHead() + Chunk("00dc", B("00 00 00 01 41 01 02")) + Chunk("JUNK", "xyz") +
                      Chunk("01wb", B("00 00 00 01 65 ff")) + Chunk("ix00", B("00 00 01 65")) +
                      Chunk("00db", B("00 00 01 41 03")) + Chunk("idx1", std::string(32, '\0')),
                  5),
            {B("00 00 00 01 41 01 02"), B("00 00 00 01 41 03")}},
        ParseCase{"AviExtensionRiffIsEntered",
                  {AviHead() + Chunk("00dc", B("00 00 00 01 41 01")) + "RIFF" + Le32(100) + "AVIX" +
                   "LIST" + Le32(90) + "movi" + Chunk("00dc", B("00 00 00 01 41 02"))},
                  {B("00 00 00 01 41 01"), B("00 00 00 01 41 02")}},
        ParseCase{
            "AviEmptyChunksAndTwoSlicesInOne",
            {AviHead() + Chunk("00dc", "") + Chunk("00dc", B("00 00 00 01 65 aa 00 00 01 65 bb")) +
             Chunk("00dc", B("00 00 00 01 09 f0"))},
            {B("00 00 00 01 65 aa"), B("00 00 00 01 65 bb")}},
        ParseCase{"AviTruncatedLastChunkIsDropped",
                  {AviHead() + Chunk("00dc", B("00 00 00 01 41 01")) +
                   Chunk("00dc", B("00 00 00 01 41 02 03 04")).substr(0, 12)},
                  {B("00 00 00 01 41 01")}},
        ParseCase{"AviHeadOnly", Reads(AviHead(), 100), {}}),
    [](const auto& info) { return info.param.name; });

// The point of AVI framing: a picture is handed on once its chunk has been read, without a read
// of what follows (a raw stream's parser waits for the next picture's start code). Any read past
// the chunk fails here.
TEST(AuParserTest, AviPictureIsHandedOnBeforeTheNextOneBegins) {
  const std::string stream = AviHead() + Chunk("00dc", kKeyPicture);
  for (size_t read_size : {stream.size(), size_t{1}, size_t{9}}) {
    const base::Error read_past = base::Error::New("read past the picture");
    ScriptedReader reader(Reads(stream, read_size), read_past);
    AUParser parser(reader, 64);
    base::Result<std::string> unit = parser.Next();
    ASSERT_TRUE(unit.ok()) << "reads of " << read_size << ": " << unit.error().Text();
    EXPECT_EQ(*unit, kKeyUnit);
    EXPECT_TRUE(parser.Next().error().Is(read_past)) << "the next picture is read only when asked";
  }
  // An odd chunk's pad byte is not waited for either.
  const base::Error read_past = base::Error::New("read past the picture");
  ScriptedReader odd({AviHead() + Chunk("00dc", B("00 00 00 01 41 01 02")).substr(0, 15)},
                     read_past);
  AUParser parser(odd, 64);
  base::Result<std::string> unit = parser.Next();
  ASSERT_TRUE(unit.ok()) << unit.error().Text();
  EXPECT_EQ(*unit, B("00 00 00 01 41 01 02"));
}

TEST(AuParserTest, AviChunkTooLargeIsAnError) {
  ScriptedReader reader({AviHead() + "00dc" + Le32(0x7fffffff) + B("00 00 00 01 41")});
  AUParser parser(reader, 64);
  base::Result<std::string> unit = parser.Next();
  ASSERT_FALSE(unit.ok());
  EXPECT_FALSE(unit.error().Is(base::kEndOfStream));
  const OversizedAVIChunk* oversized = unit.error().As<OversizedAVIChunk>();
  ASSERT_NE(oversized, nullptr) << unit.error().Text();
  EXPECT_EQ(oversized->size, 0x7fffffffu);
  EXPECT_EQ(unit.error().Text(), "avi chunk of 2147483647 bytes");
  EXPECT_EQ(parser.capacity(), 64u) << "nothing was buffered for it";
}

TEST(AuParserTest, WrappedEndOfStreamEndsTheStream) {
  ScriptedReader reader({B("00 00 00 01 41 07")},
                        base::Error::Wrap("read pipe", base::kEndOfStream));
  AUParser parser(reader, 64);
  EXPECT_THAT(AllUnits(parser), ElementsAre(B("00 00 00 01 41 07")));
}

TEST(AuParserTest, ReadErrorIsPassedThroughAndPendingUnitsAreDropped) {
  const base::Error broken = base::Error::New("read pipe: broken");
  ScriptedReader reader({B("00 00 00 01 41 01 00 00 00 01 67 02 00 00 00 01 68")}, broken);
  AUParser parser(reader, 64);
  base::Result<std::string> first = parser.Next();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, B("00 00 00 01 41 01"));
  base::Result<std::string> second = parser.Next();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(broken));
  EXPECT_EQ(second.error().Text(), "read pipe: broken");
}

TEST(AuParserTest, NaluComesOutWithoutItsStartCode) {
  ScriptedReader reader({B("00 00 01 67 42 00 00 00 01 65")});
  AUParser parser(reader, 16);
  EXPECT_EQ(*parser.NextNALU(), B("67 42"));
  EXPECT_EQ(*parser.NextNALU(), B("65"));
  EXPECT_TRUE(parser.NextNALU().error().Is(base::kEndOfStream));
}

TEST(AuParserTest, LargeSliceDoublesTheBuffer) {
  std::string slice = B("00 00 00 01 65");
  slice.append(200000 - 1, '\x5a');
  ScriptedReader reader({slice});
  AUParser parser(reader, 65536);
  EXPECT_EQ(parser.capacity(), 65536u);
  base::Result<std::string> unit = parser.Next();
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(*unit, slice);
  EXPECT_EQ(parser.capacity(), 262144u);
  // Each read asks for all the free space: 64 KiB; the 4 bytes freed by dropping the start code;
  // 64 KiB after the first doubling; 128 KiB after the second.
  ASSERT_GE(reader.asked.size(), 4u);
  EXPECT_THAT(std::vector<size_t>(reader.asked.begin(), reader.asked.begin() + 4),
              ElementsAre(65536u, 4u, 65536u, 131072u));
}

TEST(AuParserTest, CompactionKeepsTheBufferAtItsSizeForManySmallUnits) {
  std::string stream;
  for (int i = 0; i < 2000; ++i) {
    stream += B("00 00 00 01 41");
    stream.append(1000, static_cast<char>(i % 200 + 2));
  }
  std::vector<std::string> chunks;
  for (size_t at = 0; at < stream.size(); at += 777) chunks.push_back(stream.substr(at, 777));
  ScriptedReader reader(chunks);
  AUParser parser(reader, 4096);
  std::vector<std::string> units = AllUnits(parser);
  ASSERT_EQ(units.size(), 2000u);
  EXPECT_EQ(units[1999].substr(5), std::string(1000, static_cast<char>(1999 % 200 + 2)));
  EXPECT_EQ(parser.capacity(), 4096u);
}

// The units of one encoding, written raw or in AVI.
std::vector<std::string> EncodeAndParse(const std::string& ffmpeg, const std::string& format) {
  platform::ProcessOptions o;
  o.program = ffmpeg;
  o.args = {"-hide_banner",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=320x240:rate=30",
            "-t",
            "1",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-tune",
            "zerolatency",
            "-x264-params",
            "sliced-threads=0:slices=1",
            "-threads",
            "1",
            "-pix_fmt",
            "yuv420p",
            "-bf",
            "0",
            "-g",
            "10",
            "-flush_packets",
            "1",
            "-f",
            format,
            "pipe:1"};
  o.stdout_mode = platform::Stdio::kPipe;
  auto child = platform::Process::Start(o);
  EXPECT_TRUE(child.ok()) << child.error().Text();
  if (!child.ok()) return {};
  AUParser parser(*(*child)->Stdout(), 65536);
  base::Error end;
  std::vector<std::string> units = AllUnits(parser, &end);
  EXPECT_TRUE((*child)->Wait().success()) << format;
  EXPECT_TRUE(end.Is(base::kEndOfStream)) << format << ": " << end.Text();
  return units;
}

TEST(AuParserTest, RealEncoderGivesTheSameUnitsInAviAsRaw) {
  base::Result<std::string> ffmpeg = platform::LookPath("ffmpeg");
  if (!ffmpeg.ok()) GTEST_SKIP() << "no ffmpeg program";
  const std::vector<std::string> raw = EncodeAndParse(*ffmpeg, "h264");
  const std::vector<std::string> avi = EncodeAndParse(*ffmpeg, "avi");
  ASSERT_EQ(raw.size(), 30u);
  EXPECT_EQ(NALUType(raw[10].substr(4)), 7) << "a key picture with its parameter sets";
  EXPECT_TRUE(avi == raw) << "units differ: " << avi.size() << " against " << raw.size();
}

TEST(AuParserTest, RealEncoderStreamGivesOneUnitPerPicture) {
  base::Result<std::string> ffmpeg = platform::LookPath("ffmpeg");
  if (!ffmpeg.ok()) GTEST_SKIP() << "no ffmpeg program";
  platform::ProcessOptions o;
  o.program = *ffmpeg;
  o.args = {"-hide_banner",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=320x240:rate=30",
            "-t",
            "1",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-x264-params",
            "sliced-threads=0:slices=1",
            "-pix_fmt",
            "yuv420p",
            "-bf",
            "0",
            "-bsf:v",
            "h264_mp4toannexb",
            "-f",
            "h264",
            "pipe:1"};
  o.stdout_mode = platform::Stdio::kPipe;
  auto child = platform::Process::Start(o);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  AUParser parser(*(*child)->Stdout(), 65536);
  base::Error end;
  std::vector<std::string> units = AllUnits(parser, &end);
  EXPECT_TRUE((*child)->Wait().success());
  EXPECT_TRUE(end.Is(base::kEndOfStream)) << end.Text();
  ASSERT_EQ(units.size(), 30u);
  ASSERT_GT(units[0].size(), 5u);
  EXPECT_EQ(units[0].substr(0, 4), B("00 00 00 01"));
  EXPECT_EQ(NALUType(units[0].substr(4)), 7);
  const StartCode pps = FindStartCode(units[0], 4);
  ASSERT_GE(pps.index, 0);
  EXPECT_EQ(NALUType(std::string_view(units[0]).substr(pps.index + pps.length)), 8);
  for (const std::string& u : units) {
    // Exactly one slice per unit, and it comes last.
    int slices = 0;
    int last_type = -1;
    for (StartCode sc = FindStartCode(u, 0); sc.index >= 0;) {
      const StartCode nxt = FindStartCode(u, sc.index + sc.length);
      last_type = NALUType(std::string_view(u).substr(sc.index + sc.length));
      slices += IsSlice(last_type);
      sc = nxt;
    }
    EXPECT_EQ(slices, 1);
    EXPECT_TRUE(IsSlice(last_type));
  }
}

}  // namespace
}  // namespace capture
