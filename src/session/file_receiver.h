// The host's end of the "file" channel: each transfer is written to a temporary file next to its
// destination, hashed as it arrives, checked against the sender's SHA-256 and renamed into the
// download folder under a safe, unique name. One receiver per channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "protocol/messages.h"

namespace session {

inline constexpr int64_t kMaxFileSize = int64_t{1} << 29;  // 512 MiB

inline constexpr std::string_view kSizeLimitText = "파일 크기 제한 초과 (최대 512MB)";
inline constexpr std::string_view kChecksumMismatchText = "SHA-256 무결성 검증 실패";

class fileReceiver {
 public:
  // Sends one text message on the channel; failures are the channel's business.
  using SendText = std::function<void(const std::string&)>;
  // Gives the download folder for each new transfer.
  using DirProvider = std::function<std::string()>;

  explicit fileReceiver(SendText send, DirProvider dir = nullptr);
  ~fileReceiver();
  fileReceiver(const fileReceiver&) = delete;
  fileReceiver& operator=(const fileReceiver&) = delete;

  // One text message of the channel. Messages of one channel arrive one at a time.
  void handleMessage(std::string_view raw);
  // Abandons every transfer in progress: temporary files are deleted, nothing is answered.
  // Safe from another thread while a message is handled.
  void closeAll();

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
  };

  void onMeta(const protocol::FileMessage& m);
  void onChunk(const protocol::FileMessage& m);
  void onDone(const protocol::FileMessage& m);
  void abort(const std::string& id, const std::string& reason);
  void sendAck(const protocol::FileMessage& m);
  void sendError(const std::string& id, std::string_view text);
  // Closes the file (if still open) and deletes the temporary file.
  static void discard(incomingFile& f);

  SendText send_;
  DirProvider dir_;
  mutable std::mutex mu_;  // guards files
  std::map<std::string, std::shared_ptr<incomingFile>> files;
};

}  // namespace session
