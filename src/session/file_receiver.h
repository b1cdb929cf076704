// The host's end of the "file" channel: each transfer is written to a temporary file next to its
// destination, hashed as it arrives, checked against the sender's size and SHA-256 and renamed
// into the download folder under a safe, unique name that no other file holds. One receiver per
// channel. What a peer can hold open is bounded: the transfers at once, the bytes they announce,
// and the time a transfer may sit idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/crypto.h"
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

struct ReceiverOptions {
  // Transfers in progress at once on one channel.
  size_t transfers = 16;
  // The sum of the sizes the transfers in progress announced.
  int64_t bytes = int64_t{1} << 31;  // 2 GiB, four of the largest files
  // A transfer that receives nothing for this long is ended with an error.
  std::chrono::milliseconds idleTimeout{30000};
  // Called with the chosen destination right before the rename onto it; none by default (tests
  // create a file there, as another program may).
  std::function<void(const std::string& dest)> beforeRename;
};

class fileReceiver {
 public:
  // Sends one text message on the channel; failures are the channel's business.
  using SendText = std::function<void(const std::string&)>;
  // Gives the download folder for each new transfer.
  using DirProvider = std::function<std::string()>;

  explicit fileReceiver(SendText send, DirProvider dir = nullptr, ReceiverOptions options = {});
  // Stops the idle watch and abandons what is in progress.
  ~fileReceiver();
  fileReceiver(const fileReceiver&) = delete;
  fileReceiver& operator=(const fileReceiver&) = delete;

  // One text message of the channel. Messages of one channel arrive one at a time.
  void handleMessage(std::string_view raw);
  // Abandons every transfer in progress: temporary files are deleted, nothing is answered.
  // Safe from another thread while a message is handled.
  void closeAll();

  // Threads: handleMessage runs on the channel's thread; the idle watch, a thread of the
  // receiver started with the first transfer and joined by the destructor, answers timed-out
  // transfers from its own thread. SendText must be safe from both.

  // Transfers in progress (for tests and diagnostics).
  size_t inProgress() const;

 private:
  struct incomingFile {
    std::string id;
    std::string name;
    std::string tmpPath;
    std::mutex fileMu;  // guards file: closeAll may close it while a chunk is written
    std::FILE* file = nullptr;
    base::Sha256Hasher hasher;
    int64_t written = 0;
    int64_t announced = 0;
    std::chrono::steady_clock::time_point lastActive;  // guarded by the receiver's mu_
    bool timedOut = false;                             // guarded by fileMu
  };

  void onMeta(const protocol::FileMessage& m);
  void onChunk(const protocol::FileMessage& m);
  void onDone(const protocol::FileMessage& m);
  void abort(const std::string& id, const std::string& reason);
  void sendAck(const protocol::FileMessage& m);
  void sendError(const std::string& id, std::string_view text);
  // Closes the file (if still open) and deletes the temporary file.
  static void discard(incomingFile& f);
  // The idle watch: ends transfers that have received nothing for options_.idleTimeout.
  void watchIdle();

  SendText send_;
  DirProvider dir_;
  const ReceiverOptions options_;
  mutable std::mutex mu_;  // guards files, stopping_ and watcher_
  std::condition_variable wake_;
  std::map<std::string, std::shared_ptr<incomingFile>> files;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace session
