// Streams one file over the session's "file" channel: "meta", the chunks, "done" with the
// SHA-256 of the whole file. The only brake is the channel's buffered amount.
#include "viewer/file_sender.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "base/thread.h"
#include "viewer/client_impl.h"

namespace viewer {
namespace {

constexpr size_t kChunkBytes = 12288;  // 16,384 characters of base64
constexpr uint64_t kBufferedLimit = 1 << 20;
constexpr auto kDrainPoll = std::chrono::milliseconds(10);

base::Error SendOne(rtc::DataChannel& ch, const protocol::FileMessage& m) {
  const std::string text = protocol::Encode(m);
  while (ch.BufferedAmount() > kBufferedLimit) {
    if (ch.ReadyState() != rtc::DataChannelState::kOpen) {
      return base::Error::New(kTextChannelClosed);
    }
    std::this_thread::sleep_for(kDrainPoll);
  }
  return ch.SendText(text);
}

std::string BaseName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

void TransferFile(rtc::DataChannel& channel, const std::string& path, const FileNotify& notify) {
  rtc::DataChannel* ch = &channel;
  const std::filesystem::path fs_path = base::PathFromUtf8(path);
  // A folder is refused as such before it is opened: Windows will not open one as a file.
  if (std::error_code dir_ec; std::filesystem::is_directory(fs_path, dir_ec)) {
    notify(kTextRegularFilesOnly, true);
    return;
  }
  errno = 0;
  std::ifstream f(fs_path, std::ios::binary);
  if (!f.is_open()) {
    notify(kTextFileOpenFailed + std::string(std::strerror(errno)), true);
    return;
  }
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(fs_path, ec);
  const uintmax_t size = ec ? 0 : std::filesystem::file_size(fs_path, ec);
  if (ec || std::filesystem::is_directory(st)) {
    notify(kTextRegularFilesOnly, true);
    return;
  }
  auto random = base::RandomBytes(8);
  if (!random.ok()) {
    notify(kTextFileFailed + random.error().Text(), true);
    return;
  }
  const std::string id = base::HexEncode(*random);
  const std::string name = BaseName(path);
  notify(kTextFileSending + name + " (" + std::to_string((size + 1023) / 1024) + " KB)...", false);

  protocol::FileMessage meta;
  meta.type = protocol::FileType::kMeta;
  meta.id = id;
  meta.name = name;
  meta.size = static_cast<int64_t>(size);
  if (base::Error err = SendOne(*ch, meta)) {
    notify(kTextFileFailed + err.Text(), true);
    return;
  }
  base::Sha256Hasher hasher;
  std::string buf(kChunkBytes, '\0');
  // One record for every chunk: only its number and data change.
  protocol::FileMessage chunk;
  chunk.type = protocol::FileType::kChunk;
  chunk.id = id;
  for (;;) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const size_t n = static_cast<size_t>(f.gcount());
    if (n > 0) {
      const std::string_view data(buf.data(), n);
      hasher.Update(data);
      chunk.data = base::Base64Encode(data);
      if (base::Error err = SendOne(*ch, chunk)) {
        notify(kTextFileAborted + err.Text(), true);
        return;
      }
      ++chunk.seq;
    }
    if (n < buf.size()) {
      if (!f.eof()) {
        notify(kTextFileReadFailed + std::string(std::strerror(errno)), true);
        return;
      }
      protocol::FileMessage done;
      done.type = protocol::FileType::kDone;
      done.id = id;
      done.sha256 = base::HexEncode(hasher.Finish());
      if (base::Error err = SendOne(*ch, done)) {
        notify(kTextFileFinishFailed + err.Text(), true);
      }
      return;
    }
  }
}

void Client::Impl::SendFile(const std::string& path) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Impl> weak = weak_from_this();
  base::Thread t([weak, path, finished] {
    if (auto self = weak.lock()) {
      if (auto s = self->current()) {
        std::shared_ptr<rtc::DataChannel> ch;
        {
          std::lock_guard<std::mutex> lock(s->mu);
          ch = s->file_dc;
        }
        s.reset();  // the transfer keeps its channel, not the session
        if (!ch || ch->ReadyState() != rtc::DataChannelState::kOpen) {
          self->NotifyFile(kTextFileChannelNotReady, true);
        } else {
          TransferFile(*ch, path, [&](const std::string& text, bool is_error) {
            self->NotifyFile(text, is_error);
          });
        }
      } else {
        self->NotifyFile(kTextNoSession, true);
      }
    }
    finished->store(true);
  });
  std::vector<Transfer> done;
  {
    std::lock_guard<std::mutex> lock(threads_mu);
    // Transfers that have ended are joined here, so the list stays as long as what runs.
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (it->finished->load()) {
        done.push_back(std::move(*it));
        it = transfers.erase(it);
      } else {
        ++it;
      }
    }
    transfers.push_back({std::move(t), finished});
  }
  for (auto& d : done) d.thread.Join();
}

}  // namespace viewer
