// The host's end of the "file" channel: each transfer is written to a temporary file next to its
// destination, hashed as it arrives, checked against the sender's size and SHA-256 and renamed
// into the download folder under a safe, unique name that no other file holds. One receiver per
// channel. What a peer can hold open is bounded: the transfers at once, the bytes they announce,
// the time a transfer may sit idle, and the messages waiting to be written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/thread.h"
#include "protocol/messages.h"

namespace session {

inline constexpr int64_t kMaxFileSize = int64_t{1} << 29;  // 512 MiB

inline constexpr std::string_view kSizeLimitText = "파일 크기 제한 초과 (최대 512MB)";
inline constexpr std::string_view kChecksumMismatchText = "SHA-256 무결성 검증 실패";
inline constexpr std::string_view kTooManyTransfersText = "too many transfers in progress";
inline constexpr std::string_view kTooManyBytesText = "too much data in progress";
inline constexpr std::string_view kIdleText = "transfer idle for too long";
inline constexpr std::string_view kSizeMismatchText = "file size differs from the announced size";
inline constexpr std::string_view kBeyondAnnouncedText = "file exceeds its announced size";
inline constexpr std::string_view kFallingBehindText = "file is arriving faster than it is written";

struct ReceiverOptions {
  // Transfers in progress at once on one channel.
  size_t transfers = 16;
  // The sum of the sizes the transfers in progress announced.
  int64_t bytes = int64_t{1} << 31;  // 2 GiB, four of the largest files
  // A transfer that receives nothing for this long is ended with an error.
  std::chrono::milliseconds idle_timeout{30000};
  // Messages handed in and not yet written. Nothing slows a sender down once its messages have
  // arrived, so this is how far a disk (or a busy processor) slower than the network may fall
  // behind; it holds the better part of a transfer of tens of megabytes, which a writer on two
  // loaded cores can trail by that much. Beyond it the transfer whose message finds the queue
  // full is ended with an error answer.
  size_t queue_messages = 4096;  // of 16 KiB, the size a sender's chunks have
  size_t queue_bytes = size_t{64} << 20;
  // Called with the chosen destination right before the rename onto it; none by default (tests
  // create a file there, as another program may).
  std::function<void(const std::string& dest)> before_rename;
};

class FileReceiver {
 public:
  // Sends one text message on the channel; failures are the channel's business.
  using SendText = std::function<void(const std::string&)>;
  // Gives the download folder for each new transfer.
  using DirProvider = std::function<std::string()>;

  explicit FileReceiver(SendText send, DirProvider dir = nullptr, ReceiverOptions options = {});
  // Stops the writer and abandons what is in progress and what is still queued. Must not run
  // on the writer (from inside SendText).
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // One text message of the channel, in the channel's order. Returns at once: the message is
  // queued for the writer, never written, hashed or renamed on the caller's thread.
  void HandleMessage(std::string_view raw);
  // Abandons every transfer in progress and every queued message: temporary files are deleted,
  // nothing is answered. Safe from any thread while the writer works.
  void CloseAll();
  // Waits until every message handed in before the call has been handled.
  void Flush();

  // Threads: HandleMessage, CloseAll, Flush and InProgress are safe from any thread. The
  // writer, a thread of the receiver started with the first message and joined by the
  // destructor, handles the messages one at a time and ends idle transfers; every answer
  // (SendText) comes from it.

  // Transfers in progress (for tests and diagnostics).
  size_t InProgress() const;

 private:
  struct IncomingFile {
    std::string id;
    std::string name;
    std::string tmp_path;
    std::mutex file_mu;  // guards file: CloseAll may close it while a chunk is written
    std::FILE* file = nullptr;
    base::Sha256Hasher hasher;
    int64_t written = 0;
    int64_t announced = 0;
    std::chrono::steady_clock::time_point last_active;  // guarded by the receiver's mu_
  };
  // A queued message, or (cancel set) the end of a transfer that overflowed the queue.
  struct Queued {
    std::string raw;
    std::string cancel;
  };

  void Run();
  void Handle(const Queued& item, uint64_t epoch);
  void OnMeta(const protocol::FileMessage& m, uint64_t epoch);
  void OnChunk(const protocol::FileMessage& m);
  void OnDone(const protocol::FileMessage& m);
  void Abort(const std::string& id, const std::string& reason);
  void SendAck(const protocol::FileMessage& m);
  void SendError(const std::string& id, std::string_view text);
  // Closes the file (if still open) and deletes the temporary file.
  static void Discard(IncomingFile& f);
  // Ends the transfers that have received nothing for options_.idle_timeout; the next deadline.
  std::chrono::steady_clock::time_point EndIdle(std::unique_lock<std::mutex>& lock);

  SendText send_;
  DirProvider dir_;
  const ReceiverOptions options_;
  mutable std::mutex mu_;  // guards every field below
  std::condition_variable wake_, handled_cv_;
  std::map<std::string, std::shared_ptr<IncomingFile>> files_;
  std::deque<Queued> queue_;
  size_t queued_bytes_ = 0;
  // Transfers whose end is queued; their later messages are dropped until it is handled.
  std::set<std::string> cancelled_;
  uint64_t handed_in_ = 0, handled_ = 0;  // messages queued and handled (or dropped) so far
  uint64_t epoch_ = 0;                    // counts CloseAll calls
  bool stopping_ = false;
  base::Thread writer_;
};

}  // namespace session
