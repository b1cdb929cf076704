#include "session/file_receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/result.h"
#include "platform/paths.h"
#include "session/file_names.h"

namespace session {
namespace {

namespace fs = std::filesystem;

// Two transfers (of one or of several viewers) may pick the same free name at once; choosing a
// name and renaming onto it is one step, or the second rename would replace the first file.
std::mutex& DestMu() {
  static std::mutex mu;
  return mu;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

FileReceiver::FileReceiver(SendText send, DirProvider dir, ReceiverOptions options)
    : send_(std::move(send)),
      dir_(dir ? std::move(dir) : DirProvider([] { return DefaultDownloadDir(); })),
      options_(std::move(options)) {}

FileReceiver::~FileReceiver() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  handled_cv_.notify_all();
  // No message is handed in any more, so the writer is no longer (re)assigned.
  writer_.Join();
  CloseAll();
}

void FileReceiver::HandleMessage(std::string_view raw) {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_) return;
  // One message is always taken: the channel bounds a message's size.
  const bool room = queue_.empty() || (queue_.size() < options_.queue_messages &&
                                       queued_bytes_ + raw.size() <= options_.queue_bytes);
  if (room) {
    queue_.push_back({std::string(raw), {}});
    queued_bytes_ += raw.size();
  } else {
    // The disk has fallen behind. Only this rare path reads the message here, for the transfer
    // it belongs to: that transfer ends (with its answer, in order, after what is queued) and
    // its later messages are dropped. Ends are bounded like the transfers themselves.
    lock.unlock();
    base::Result<protocol::FileMessage> msg = protocol::DecodeFileMessage(raw);
    if (!msg.ok() || msg->id.empty()) return;
    lock.lock();
    if (stopping_ || cancelled_.count(msg->id) != 0 ||
        cancelled_.size() >= options_.transfers + 1) {
      return;
    }
    base::LogWarn("file transfer falling behind",
                  {{"queued_messages", queue_.size()}, {"queued_bytes", queued_bytes_}});
    cancelled_.insert(msg->id);
    queue_.push_back({{}, msg->id});
  }
  ++handed_in_;
  if (!writer_.Joinable()) writer_ = base::Thread([this] { Run(); });
  lock.unlock();
  wake_.notify_all();
}

void FileReceiver::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      // Idle transfers are ended only while nothing waits: a queued message may be theirs.
      const auto next = EndIdle(lock);
      if (stopping_ || !queue_.empty()) continue;
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
      continue;
    }
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.raw.size();
    const uint64_t epoch = epoch_;
    lock.unlock();
    Handle(item, epoch);
    lock.lock();
    if (!item.cancel.empty()) cancelled_.erase(item.cancel);
    // A CloseAll meanwhile counted this one as dropped.
    if (epoch == epoch_) ++handled_;
    handled_cv_.notify_all();
  }
}

void FileReceiver::Handle(const Queued& item, uint64_t epoch) {
  if (!item.cancel.empty()) {
    Abort(item.cancel, std::string(kFallingBehindText));
    return;
  }
  base::Result<protocol::FileMessage> msg = protocol::DecodeFileMessage(item.raw);
  if (!msg.ok() || msg->id.empty()) return;
  {
    // Dropped: its transfer ends with the queued cancel.
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_.count(msg->id) != 0) return;
  }
  switch (msg->type) {
    case protocol::FileType::kMeta:
      return OnMeta(*msg, epoch);
    case protocol::FileType::kChunk:
      return OnChunk(*msg);
    case protocol::FileType::kDone:
      return OnDone(*msg);
    default:
      return;  // an ack, or a type of a later version
  }
}

void FileReceiver::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t target = handed_in_;
  handled_cv_.wait(lock, [&] { return stopping_ || handled_ >= target; });
}

void FileReceiver::OnMeta(const protocol::FileMessage& m, uint64_t epoch) {
  if (m.size < 0 || m.size > kMaxFileSize) {
    SendError(m.id, kSizeLimitText);
    return;
  }
  std::string_view refused;
  {
    // A repeated identifier replaces its earlier transfer, so that one does not count.
    std::lock_guard<std::mutex> lock(mu_);
    size_t count = 0;
    int64_t announced = 0;
    for (const auto& [id, f] : files_) {
      if (id == m.id) continue;
      ++count;
      announced += f->announced;
    }
    if (count >= options_.transfers) {
      refused = kTooManyTransfersText;
    } else if (announced + m.size > options_.bytes) {
      refused = kTooManyBytesText;
    }
  }
  if (!refused.empty()) {
    SendError(m.id, refused);
    return;
  }
  // The folder is private to the user, as the received files are; its missing parents are not.
  // The viewer is told the system's reason alone, never a path of this machine.
  const std::string dir = dir_();
  if (base::Error err = base::CreateFolders(dir, base::Access::kPrivate)) {
    SendError(m.id, base::RootCause(err).Text());
    return;
  }
  base::Result<base::TempFile> tmp =
      base::CreateTempFile(dir, ".corvane-recv-", "", base::Access::kPrivate);
  if (!tmp.ok()) {
    SendError(m.id, base::RootCause(tmp.error()).Text());
    return;
  }
  auto f = std::make_shared<IncomingFile>();
  f->id = m.id;
  f->name = SanitizeFileName(m.name);
  f->tmp_path = tmp->path;
  f->file = tmp->file;
  f->announced = m.size;
  std::shared_ptr<IncomingFile> earlier;
  {
    std::lock_guard<std::mutex> lock(mu_);
    f->last_active = std::chrono::steady_clock::now();
    if (epoch != epoch_) {
      earlier = f;  // CloseAll ran while the file was made: it goes too
    } else if (auto [it, inserted] = files_.try_emplace(m.id, f); !inserted) {
      earlier = std::exchange(it->second, f);
    }
  }
  // A repeated identifier replaces the earlier transfer, whose file would otherwise stay behind.
  if (earlier) Discard(*earlier);
}

void FileReceiver::OnChunk(const protocol::FileMessage& m) {
  std::shared_ptr<IncomingFile> f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(m.id);
    if (it == files_.end()) return;
    f = it->second;
    f->last_active = std::chrono::steady_clock::now();
  }
  base::Result<std::string> data = base::Base64Decode(m.data);
  if (!data.ok()) {
    Abort(m.id, "invalid chunk encoding");
    return;
  }
  const int64_t total = f->written + static_cast<int64_t>(data->size());
  if (total > kMaxFileSize) {
    Abort(m.id, "file exceeds size limit");
    return;
  }
  // The announcement is what the limits on bytes in progress counted.
  if (total > f->announced) {
    Abort(m.id, std::string(kBeyondAnnouncedText));
    return;
  }
  std::string write_err;
  {
    std::lock_guard<std::mutex> lock(f->file_mu);
    if (f->file == nullptr) {
      write_err = std::make_error_code(std::errc::bad_file_descriptor).message();
    } else if (!data->empty()) {
      errno = 0;
      if (std::fwrite(data->data(), 1, data->size(), f->file) != data->size()) {
        write_err = std::strerror(errno ? errno : EIO);
      }
    }
  }
  if (!write_err.empty()) {
    Abort(m.id, write_err);
    return;
  }
  f->hasher.Update(*data);
  f->written += static_cast<int64_t>(data->size());
}

void FileReceiver::OnDone(const protocol::FileMessage& m) {
  std::shared_ptr<IncomingFile> f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(m.id);
    if (it == files_.end()) return;
    f = std::move(it->second);
    files_.erase(it);
  }
  std::string close_err;
  {
    std::lock_guard<std::mutex> lock(f->file_mu);
    if (f->file == nullptr) {
      close_err = std::make_error_code(std::errc::bad_file_descriptor).message();
    } else {
      errno = 0;
      if (std::fclose(f->file) != 0) close_err = std::strerror(errno ? errno : EIO);
      f->file = nullptr;
    }
  }
  std::error_code ec;
  const fs::path tmp = base::PathFromUtf8(f->tmp_path);
  if (!close_err.empty()) {
    // Buffered bytes that never reached the disk: the file is incomplete.
    fs::remove(tmp, ec);
    SendError(m.id, close_err);
    return;
  }
  if (f->written != f->announced) {
    fs::remove(tmp, ec);
    SendError(m.id, kSizeMismatchText);
    return;
  }
  const std::string digest = base::HexEncode(f->hasher.Finish());
  if (!m.sha256.empty() && !EqualsIgnoreCase(m.sha256, digest)) {
    fs::remove(tmp, ec);
    SendError(m.id, kChecksumMismatchText);
    return;
  }
  std::string dest;
  base::Error rename_err;
  {
    std::lock_guard<std::mutex> lock(DestMu());
    // Another program may create the chosen name between the choice and the rename; the rename
    // then refuses and the next free name is tried, so no file is ever replaced.
    for (int attempt = 0; attempt < 100; ++attempt) {
      dest = UniqueDestPath(base::Utf8FromPath(tmp.parent_path()), f->name);
      if (options_.before_rename) options_.before_rename(dest);
      rename_err = platform::RenameNoReplace(f->tmp_path, dest);
      if (!rename_err.Is(platform::kDestinationExists)) break;
    }
  }
  if (rename_err) {
    fs::remove(tmp, ec);
    SendError(m.id, rename_err.Text());
    return;
  }
  base::LogInfo("p2p file received", {{"name", f->name}, {"bytes", f->written}, {"path", dest}});
  protocol::FileMessage ack;
  ack.type = protocol::FileType::kAck;
  ack.id = m.id;
  ack.ok = true;
  ack.saved_path = dest;
  SendAck(ack);
}

void FileReceiver::Abort(const std::string& id, const std::string& reason) {
  std::shared_ptr<IncomingFile> f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(id);
    if (it != files_.end()) {
      f = std::move(it->second);
      files_.erase(it);
    }
  }
  if (f) Discard(*f);
  SendError(id, reason);
}

void FileReceiver::CloseAll() {
  std::map<std::string, std::shared_ptr<IncomingFile>> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken.swap(files_);
    handled_ = handed_in_;  // what is queued, and the message in hand, count as dropped
    queue_.clear();
    queued_bytes_ = 0;
    cancelled_.clear();
    ++epoch_;
  }
  handled_cv_.notify_all();
  for (auto& [id, f] : taken) Discard(*f);
}

std::chrono::steady_clock::time_point FileReceiver::EndIdle(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<IncomingFile>> expired;
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = files_.begin(); it != files_.end();) {
      const auto deadline = it->second->last_active + options_.idle_timeout;
      if (deadline <= now) {
        expired.push_back(std::move(it->second));
        it = files_.erase(it);
      } else {
        next = std::min(next, deadline);
        ++it;
      }
    }
    if (expired.empty()) return next;
    lock.unlock();
    for (const auto& f : expired) {
      Discard(*f);
      base::LogWarn("file transfer idle", {{"name", f->name}, {"bytes", f->written}});
      SendError(f->id, kIdleText);
    }
    lock.lock();
  }
}

size_t FileReceiver::InProgress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return files_.size();
}

void FileReceiver::Discard(IncomingFile& f) {
  {
    std::lock_guard<std::mutex> lock(f.file_mu);
    if (f.file != nullptr) std::fclose(f.file);
    f.file = nullptr;
  }
  std::error_code ec;
  fs::remove(base::PathFromUtf8(f.tmp_path), ec);
}

void FileReceiver::SendError(const std::string& id, std::string_view text) {
  protocol::FileMessage ack;
  ack.type = protocol::FileType::kAck;
  ack.id = id;
  ack.error = std::string(text);
  SendAck(ack);
}

void FileReceiver::SendAck(const protocol::FileMessage& m) {
  if (send_) send_(protocol::Encode(m));
}

}  // namespace session
