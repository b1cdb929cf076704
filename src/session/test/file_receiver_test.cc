#include "session/file_receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/crypto.h"
#include "tests/support/eventually.h"

namespace session {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Drives one receiver the way a viewer's sender does and keeps its answers.
class FileReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvane-recv-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             base::HexEncode(base::RandomBytes(6).value_or("")));  // another run may share /tmp
    fs::remove_all(root_);
    dir_ = root_ / "Downloads" / "corvane";
    Make(ReceiverOptions{});
  }
  // A fresh receiver with these options in place of the current one.
  void Make(ReceiverOptions options) {
    recv_.reset();
    recv_ = std::make_unique<FileReceiver>(
        [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(mu_);
          base::Result<protocol::FileMessage> m = protocol::DecodeFileMessage(text);
          ASSERT_TRUE(m.ok()) << text;
          acks_.push_back(*m);
        },
        [this] { return dir_.string(); }, std::move(options));
  }
  void TearDown() override {
    recv_.reset();
    fs::remove_all(root_);
  }

  static protocol::FileMessage Msg(protocol::FileType t, std::string id) {
    protocol::FileMessage m;
    m.type = t;
    m.id = std::move(id);
    return m;
  }
  // Hands one message in and waits until it is handled, as a sender that keeps up would see.
  void Send(const protocol::FileMessage& m) {
    recv_->HandleMessage(protocol::Encode(m));
    recv_->Flush();
  }
  // Hands one message in without waiting, as the channel's thread does.
  void Post(const protocol::FileMessage& m) { recv_->HandleMessage(protocol::Encode(m)); }
  // A whole transfer's messages, each chunk 12288 bytes, with the right size and digest.
  static std::vector<protocol::FileMessage> TransferMessages(const std::string& id,
                                                             const std::string& name,
                                                             const std::string& content) {
    std::vector<protocol::FileMessage> out;
    out.push_back(Msg(protocol::FileType::kMeta, id));
    out.back().name = name;
    out.back().size = static_cast<int64_t>(content.size());
    for (size_t off = 0, seq = 0; off < content.size(); off += 12288, ++seq) {
      out.push_back(Msg(protocol::FileType::kChunk, id));
      out.back().seq = static_cast<int>(seq);
      out.back().data = base::Base64Encode(std::string_view(content).substr(off, 12288));
    }
    out.push_back(Msg(protocol::FileType::kDone, id));
    out.back().sha256 = base::HexEncode(base::Sha256(content));
    return out;
  }
  void Meta(const std::string& id, const std::string& name, int64_t size) {
    protocol::FileMessage m = Msg(protocol::FileType::kMeta, id);
    m.name = name;
    m.size = size;
    Send(m);
  }
  void RawChunk(const std::string& id, const std::string& data, int seq = 0) {
    protocol::FileMessage m = Msg(protocol::FileType::kChunk, id);
    m.seq = seq;
    m.data = data;
    Send(m);
  }
  void Chunk(const std::string& id, std::string_view bytes, int seq = 0) {
    RawChunk(id, base::Base64Encode(bytes), seq);
  }
  void Done(const std::string& id, const std::string& sha) {
    protocol::FileMessage m = Msg(protocol::FileType::kDone, id);
    m.sha256 = sha;
    Send(m);
  }
  // A whole transfer in chunks of 12288 bytes.
  void Transfer(const std::string& id, const std::string& name, const std::string& content) {
    Meta(id, name, static_cast<int64_t>(content.size()));
    for (size_t off = 0, seq = 0; off < content.size(); off += 12288, ++seq) {
      Chunk(id, std::string_view(content).substr(off, 12288), static_cast<int>(seq));
    }
    Done(id, base::HexEncode(base::Sha256(content)));
  }
  // Waits until n answers have arrived (the idle watch answers from its own thread).
  bool WaitAcks(size_t n) {
    return test_support::Eventually([&] { return acks().size() >= n; });
  }
  std::vector<protocol::FileMessage> acks() {
    recv_->Flush();
    std::lock_guard<std::mutex> lock(mu_);
    return acks_;
  }
  // Every entry of the download folder (temporary files included).
  std::vector<std::string> entries() {
    recv_->Flush();
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const std::u8string name = e.path().filename().u8string();
      out.emplace_back(name.begin(), name.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file below the test's root, wherever it landed.
  std::vector<std::string> AllFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_;
  fs::path dir_;
  std::unique_ptr<FileReceiver> recv_;
  std::mutex mu_;
  std::vector<protocol::FileMessage> acks_;
};

TEST_F(FileReceiverTest, SavesAFileCheckedAgainstItsDigest) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
  Transfer("0123456789abcdef", "photo.jpg", content);

  ASSERT_THAT(acks(), SizeIs(1));
  const protocol::FileMessage ack = acks()[0];
  EXPECT_EQ(ack.type, protocol::FileType::kAck);
  EXPECT_EQ(ack.id, "0123456789abcdef");
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.error, "");
  EXPECT_EQ(ack.saved_path, (dir_ / "photo.jpg").string());
  EXPECT_EQ(Read(ack.saved_path), content);
  EXPECT_EQ(entries(), std::vector<std::string>{"photo.jpg"});
#if !defined(_WIN32)  // Windows keeps no permission bits
  // Private to the user: the folder and the file; the parents as usual.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(ack.saved_path).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(dir_.parent_path()).permissions() & fs::perms::all, fs::perms(0755));
#endif
  EXPECT_EQ(recv_->InProgress(), 0u);
}

TEST_F(FileReceiverTest, DigestRules) {
  const std::string content = "hello, host";
  const std::string digest = base::HexEncode(base::Sha256(content));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string sha;
    bool ok;
  };
  const std::vector<Case> cases = {
      {digest, true}, {upper, true}, {"", true}, {std::string(64, '0'), false}, {"abc", false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "t" + std::to_string(i);
    Meta(id, "same.txt", static_cast<int64_t>(content.size()));
    Chunk(id, content);
    Done(id, cases[i].sha);
    ASSERT_THAT(acks(), SizeIs(i + 1));
    const protocol::FileMessage ack = acks().back();
    EXPECT_EQ(ack.id, id);
    EXPECT_EQ(ack.ok, cases[i].ok) << cases[i].sha;
    EXPECT_EQ(ack.error, cases[i].ok ? "" : std::string(kChecksumMismatchText)) << cases[i].sha;
  }
  // Three saved, numbered; the refused ones left nothing behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"same (1).txt", "same (2).txt", "same.txt"}));
}

TEST_F(FileReceiverTest, EmptyFileWithoutSize) {
  protocol::FileMessage m = Msg(protocol::FileType::kMeta, "e");
  m.name = "empty.bin";
  Send(m);
  Done("e", base::HexEncode(base::Sha256("")));
  ASSERT_THAT(acks(), SizeIs(1));
  EXPECT_TRUE(acks()[0].ok);
  EXPECT_TRUE(fs::exists(dir_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(FileReceiverTest, AnnouncedSizeLimit) {
  const std::vector<std::pair<int64_t, bool>> cases = {
      {kMaxFileSize, true}, {kMaxFileSize + 1, false}, {-1, false}, {INT64_MIN, false}};
  for (const auto& [size, accepted] : cases) {
    const std::string id = "s" + std::to_string(size);
    Meta(id, "big.bin", size);
    if (accepted) {
      EXPECT_THAT(acks(), IsEmpty()) << size;
      EXPECT_EQ(recv_->InProgress(), 1u);
      recv_->CloseAll();
    } else {
      ASSERT_THAT(acks(), SizeIs(1)) << size;
      EXPECT_EQ(acks()[0].error, kSizeLimitText);
      EXPECT_FALSE(acks()[0].ok);
      std::lock_guard<std::mutex> lock(mu_);
      acks_.clear();
    }
  }
  EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(FileReceiverTest, BadChunkDataAbortsOnce) {
  Meta("a", "a.txt", 10);
  Chunk("a", "fine");
  RawChunk("a", "not base64!");
  Chunk("a", "late");
  Done("a", "");
  ASSERT_THAT(acks(), SizeIs(1));
  EXPECT_EQ(acks()[0].id, "a");
  EXPECT_EQ(acks()[0].error, "invalid chunk encoding");
  EXPECT_FALSE(acks()[0].ok);
  EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(FileReceiverTest, MoreThanTheLimitAbortsWhateverWasAnnounced) {
  Meta("b", "b.txt", kMaxFileSize);
  const std::string piece(8 << 20, 'x');
  for (int i = 0; i < 64; ++i) Chunk("b", piece, i);
  EXPECT_THAT(acks(), IsEmpty());
  Chunk("b", "y");
  Chunk("b", "z");
  Done("b", "");
  ASSERT_THAT(acks(), SizeIs(1));
  EXPECT_EQ(acks()[0].id, "b");
  EXPECT_EQ(acks()[0].error, "file exceeds size limit");
  EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(FileReceiverTest, IgnoresWhatItCannotPlace) {
  recv_->HandleMessage("not json");
  recv_->HandleMessage(R"({"t":"meta","name":"noid.txt"})");
  recv_->HandleMessage(R"({"t":"what","id":"x"})");
  Chunk("unknown", "data");
  Done("unknown", "");
  EXPECT_THAT(acks(), IsEmpty());
  EXPECT_EQ(recv_->InProgress(), 0u);
}

TEST_F(FileReceiverTest, CloseAllDeletesUnfinishedFilesSilently) {
  Meta("x", "x.txt", 100);
  Chunk("x", "partial");
  Meta("y", "y.txt", 100);
  EXPECT_THAT(entries(), SizeIs(2));  // two temporary files
  recv_->CloseAll();
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_EQ(recv_->InProgress(), 0u);
  Chunk("x", "more");
  Done("x", "");
  EXPECT_THAT(acks(), IsEmpty());
}

TEST_F(FileReceiverTest, InterleavedTransfersAndARepeatedIdentifier) {
  Meta("one", "one.txt", 4);
  Meta("two", "two.txt", 6);
  Chunk("one", "on");
  Chunk("two", "tw");
  Chunk("one", "e!");
  Chunk("two", "o!");
  // A repeated "meta" starts over; the earlier temporary file goes.
  Meta("two", "two.txt", 6);
  Chunk("two", "again!");
  Done("two", base::HexEncode(base::Sha256("again!")));
  Done("one", base::HexEncode(base::Sha256("one!")));
  ASSERT_THAT(acks(), SizeIs(2));
  EXPECT_TRUE(acks()[0].ok);
  EXPECT_TRUE(acks()[1].ok);
  EXPECT_EQ(Read(dir_ / "one.txt"), "one!");
  EXPECT_EQ(Read(dir_ / "two.txt"), "again!");
  EXPECT_EQ(entries(), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(FileReceiverTest, HostileNamesStayInTheDownloadFolder) {
  const std::vector<std::string> names = {"../escape.txt",
                                          "..\\..\\escape.txt",
                                          "a/../../b.txt",
                                          "/tmp/abs.txt",
                                          "C:\\Windows\\System32\\drivers\\etc\\hosts",
                                          "..",
                                          "..\x01",
                                          std::string("x\0/../y", 7),
                                          "CON",
                                          std::string(400, 'n') + ".txt",
                                          ""};
  for (size_t i = 0; i < names.size(); ++i) {
    Transfer("h" + std::to_string(i), names[i], "payload " + std::to_string(i));
  }
  ASSERT_THAT(acks(), SizeIs(names.size()));
  for (const protocol::FileMessage& ack : acks()) {
    ASSERT_TRUE(ack.ok) << ack.error;
    EXPECT_EQ(fs::path(ack.saved_path).parent_path(), dir_) << ack.saved_path;
  }
  // Everything that was written is directly in the download folder, nowhere else.
  for (const std::string& f : AllFiles()) {
    EXPECT_EQ(fs::path(f).parent_path(), fs::path("Downloads/corvane")) << f;
  }
  EXPECT_THAT(entries(), SizeIs(names.size()));
  EXPECT_TRUE(fs::exists(dir_ / "received-file"));
  EXPECT_TRUE(fs::exists(dir_ / "_CON"));
}

TEST_F(FileReceiverTest, UnusableFolderIsReportedWithTheSystemText) {
  fs::create_directories(root_);
  std::ofstream(root_ / "Downloads") << "a file where the folder should be";
  Meta("f", "x.txt", 1);
  ASSERT_THAT(acks(), SizeIs(1));
  EXPECT_FALSE(acks()[0].ok);
  EXPECT_THAT(acks()[0].error, ::testing::Not(IsEmpty()));
  EXPECT_EQ(recv_->InProgress(), 0u);
}

TEST_F(FileReceiverTest, CloseAllDuringWritesLeavesNoFile) {
  Meta("w", "w.bin", kMaxFileSize);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string piece(12288, 'w');
    for (int i = 0; !stop && i < 20000; ++i) Chunk("w", piece, i);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  recv_->CloseAll();
  stop = true;
  writer.join();
  EXPECT_THAT(entries(), IsEmpty());
  // At most the one answer of a write cut short by the close.
  EXPECT_LE(acks().size(), 1u);
}

TEST_F(FileReceiverTest, TheSizeReceivedMustBeTheSizeAnnounced) {
  Meta("short", "short.txt", 10);
  Chunk("short", "only5");
  Done("short", base::HexEncode(base::Sha256("only5")));
  Meta("long", "long.txt", 4);
  Chunk("long", "12");
  Chunk("long", "345");
  Chunk("long", "6");
  Done("long", "");
  protocol::FileMessage no_size = Msg(protocol::FileType::kMeta, "nosize");
  no_size.name = "nosize.txt";
  Send(no_size);
  Chunk("nosize", "x");
  Done("nosize", "");
  ASSERT_THAT(acks(), SizeIs(3));
  EXPECT_EQ(acks()[0].id, "short");
  EXPECT_EQ(acks()[0].error, kSizeMismatchText);
  EXPECT_EQ(acks()[1].id, "long");
  EXPECT_EQ(acks()[1].error, kBeyondAnnouncedText);
  EXPECT_EQ(acks()[2].id, "nosize");
  EXPECT_EQ(acks()[2].error, kBeyondAnnouncedText);
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_EQ(recv_->InProgress(), 0u);
}

TEST_F(FileReceiverTest, TransfersAndAnnouncedBytesInProgressAreCapped) {
  ReceiverOptions options;
  options.transfers = 2;
  options.bytes = 100;
  Make(options);
  Meta("a", "a.txt", 50);
  Meta("b", "b.txt", 40);
  Meta("c", "c.txt", 1);  // a third transfer at once
  ASSERT_THAT(acks(), SizeIs(1));
  EXPECT_EQ(acks()[0].id, "c");
  EXPECT_EQ(acks()[0].error, kTooManyTransfersText);
  EXPECT_THAT(entries(), SizeIs(2));  // the refused one opened no file

  // A repeated identifier replaces its transfer and is not counted twice.
  Meta("b", "b.txt", 50);
  EXPECT_THAT(acks(), SizeIs(1));
  EXPECT_EQ(recv_->InProgress(), 2u);

  Transfer("a-done", "x", "");  // still two in progress: refused
  ASSERT_THAT(acks(), SizeIs(2));
  EXPECT_EQ(acks()[1].error, kTooManyTransfersText);

  recv_->CloseAll();
  Meta("big", "big.bin", 60);
  Meta("bigger", "bigger.bin", 41);  // 101 bytes announced in all
  ASSERT_THAT(acks(), SizeIs(3));
  EXPECT_EQ(acks()[2].id, "bigger");
  EXPECT_EQ(acks()[2].error, kTooManyBytesText);
  // Finishing a transfer gives its share back.
  Chunk("big", std::string(60, 'b'));
  Done("big", "");
  ASSERT_THAT(acks(), SizeIs(4));
  EXPECT_TRUE(acks()[3].ok) << acks()[3].error;
  Transfer("after", "after.bin", std::string(100, 'c'));
  ASSERT_THAT(acks(), SizeIs(5));
  EXPECT_TRUE(acks()[4].ok) << acks()[4].error;
}

TEST_F(FileReceiverTest, AnIdleTransferEndsWithOneAnswerAndNoFile) {
  ReceiverOptions options;
  options.idle_timeout = std::chrono::milliseconds(1000);
  Make(options);
  Meta("idle", "idle.txt", 100);
  Chunk("idle", "started");
  Meta("busy", "busy.txt", 48);
  // The busy transfer keeps receiving for longer than the idle limit.
  std::string busy;
  for (int i = 0; i < 24; ++i) {
    Chunk("busy", "xy", i);
    busy += "xy";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WaitAcks(1));
  EXPECT_EQ(acks()[0].id, "idle");
  EXPECT_EQ(acks()[0].error, kIdleText);
  Done("busy", base::HexEncode(base::Sha256(busy)));
  ASSERT_THAT(acks(), SizeIs(2));
  EXPECT_TRUE(acks()[1].ok) << acks()[1].error;
  // The forgotten transfer takes nothing more and answers nothing more.
  Chunk("idle", "late");
  Done("idle", "");
  EXPECT_THAT(acks(), SizeIs(2));
  EXPECT_EQ(entries(), std::vector<std::string>{"busy.txt"});
}

TEST_F(FileReceiverTest, AFileCreatedBeforeTheRenameIsNeverReplaced) {
  ReceiverOptions options;
  int raced = 0;
  options.before_rename = [&](const std::string& dest) {
    // Another program takes the chosen name, twice.
    if (raced++ < 2) std::ofstream(dest) << "another program's file " << raced;
  };
  Make(options);
  Transfer("r", "race.txt", "received");
  ASSERT_THAT(acks(), SizeIs(1));
  ASSERT_TRUE(acks()[0].ok) << acks()[0].error;
  EXPECT_EQ(acks()[0].saved_path, (dir_ / "race (2).txt").string());
  EXPECT_EQ(Read(dir_ / "race.txt"), "another program's file 1");
  EXPECT_EQ(Read(dir_ / "race (1).txt"), "another program's file 2");
  EXPECT_EQ(Read(dir_ / "race (2).txt"), "received");
  EXPECT_THAT(entries(), SizeIs(3));
}

// Holds the receiver's writer in its first rename until released (or for at most 10 s, so that a
// receiver that renames on the caller's thread fails the test instead of hanging it).
class RenameGate {
 public:
  void operator()(const std::string&) {
    std::unique_lock<std::mutex> lock(mu_);
    if (passed_++ > 0) return;
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  // Whether the writer was still held when this ran.
  bool Release() {
    std::lock_guard<std::mutex> lock(mu_);
    const bool held = entered_ && !released_ && passed_ == 1;
    released_ = true;
    cv_.notify_all();
    return held;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int passed_ = 0;
  bool entered_ = false, released_ = false;
};

// The channel's thread only queues: while the writer is held in a slow rename, every message of
// another transfer is handed in at once, and both transfers complete once the disk is back.
TEST_F(FileReceiverTest, HandingInNeverWaitsForTheDisk) {
  auto gate = std::make_shared<RenameGate>();
  ReceiverOptions options;
  options.before_rename = [gate](const std::string& dest) { (*gate)(dest); };
  Make(options);
  std::string first(30000, 'a'), second(50000, 'b');
  for (const auto& m : TransferMessages("first", "first.bin", first)) Post(m);
  ASSERT_TRUE(gate->WaitEntered());
  for (const auto& m : TransferMessages("second", "second.bin", second)) Post(m);
  EXPECT_TRUE(gate->Release()) << "a message waited for the rename of another transfer";
  ASSERT_THAT(acks(), SizeIs(2));
  for (const auto& ack : acks()) EXPECT_TRUE(ack.ok) << ack.id << ": " << ack.error;
  EXPECT_EQ(Read(dir_ / "first.bin"), first);
  EXPECT_EQ(Read(dir_ / "second.bin"), second);
}

// A disk that falls behind fills the bounded queue: the transfer that overflows it ends with one
// error answer and leaves no file, what was queued before it completes, and the receiver takes
// new transfers once the queue has drained.
TEST_F(FileReceiverTest, AFullQueueEndsTheTransferThatOverflowsIt) {
  auto gate = std::make_shared<RenameGate>();
  ReceiverOptions options;
  options.queue_messages = 4;
  options.before_rename = [gate](const std::string& dest) { (*gate)(dest); };
  Make(options);
  const std::string first(20000, 'a'), flood(12288 * 20, 'f');
  for (const auto& m : TransferMessages("first", "first.bin", first)) Post(m);
  ASSERT_TRUE(gate->WaitEntered());
  for (const auto& m : TransferMessages("flood", "flood.bin", flood)) Post(m);
  EXPECT_TRUE(gate->Release());
  ASSERT_THAT(acks(), SizeIs(2));
  EXPECT_EQ(acks()[0].id, "first");
  EXPECT_TRUE(acks()[0].ok) << acks()[0].error;
  EXPECT_EQ(acks()[1].id, "flood");
  EXPECT_EQ(acks()[1].error, kFallingBehindText);
  EXPECT_EQ(entries(), std::vector<std::string>{"first.bin"});
  EXPECT_EQ(recv_->InProgress(), 0u);
  // The flood's late messages were dropped or are ignored; a new transfer goes through.
  Transfer("after", "after.bin", "fine");
  ASSERT_THAT(acks(), SizeIs(3));
  EXPECT_TRUE(acks()[2].ok) << acks()[2].error;
}

}  // namespace
}  // namespace session
