#include "host/conn_writer.h"

#include <utility>

#include "base/log.h"
#include "base/mutex.h"
#include "base/sync.h"

namespace host {

struct ConnWriter::outcome {
  base::Completion done;
  base::Error err;
};

ConnWriter::ConnWriter() : ConnWriter(WriterLimits{}) {}

ConnWriter::ConnWriter(WriterLimits limits) : limits_(limits) {
  writer_ = base::Thread([this] { Run(); });
}

ConnWriter::~ConnWriter() {
  {
    base::MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  writer_.Join();
  for (Outgoing& item : queue_) {
    if (item.result) {
      item.result->err = net::kWSClosed;
      item.result->done.Fire();
    }
  }
}

void ConnWriter::Set(std::shared_ptr<net::WebSocket> c) {
  std::deque<Outgoing> dropped;
  {
    base::MutexLock lock(mu_);
    conn_ = std::move(c);
    ++generation_;
    broken_ = false;
    dropped.swap(queue_);
    queued_bytes_ = 0;
  }
  for (Outgoing& item : dropped) {
    if (item.result) {
      item.result->err = net::kWSClosed;
      item.result->done.Fire();
    }
  }
}

bool ConnWriter::Enqueue(Outgoing item, std::shared_ptr<net::WebSocket>* overflowed) {
  std::deque<Outgoing> dropped;
  {
    base::MutexLock lock(mu_);
    if (!conn_ || broken_ || stopping_) return false;
    if (queue_.size() >= limits_.messages || queued_bytes_ + item.text.size() > limits_.bytes) {
      // The server has stopped reading: waiting longer only grows the backlog.
      broken_ = true;
      *overflowed = conn_;
      dropped.swap(queue_);
      queued_bytes_ = 0;
    } else {
      item.generation = generation_;
      queued_bytes_ += item.text.size();
      queue_.push_back(std::move(item));
    }
  }
  if (*overflowed) {
    for (Outgoing& d : dropped) {
      if (d.result) {
        d.result->err = net::kWSClosed;
        d.result->done.Fire();
      }
    }
    return false;
  }
  wake_.NotifyAll();
  return true;
}

void ConnWriter::Send(const protocol::WSMessage& msg) {
  Outgoing item{protocol::Encode(msg), msg.type, 0, nullptr};
  std::shared_ptr<net::WebSocket> overflowed;
  if (Enqueue(std::move(item), &overflowed) || !overflowed) return;
  base::LogWarn("host signaling queue full", {{"type", protocol::Name(msg.type)},
                                              {"messages", limits_.messages},
                                              {"bytes", limits_.bytes}});
  overflowed->Close();
}

base::Error ConnWriter::Write(const protocol::WSMessage& msg) {
  auto result = std::make_shared<outcome>();
  Outgoing item{protocol::Encode(msg), msg.type, 0, result};
  std::shared_ptr<net::WebSocket> overflowed;
  if (!Enqueue(std::move(item), &overflowed)) {
    if (overflowed) overflowed->Close();
    return net::kWSClosed;
  }
  result->done.Wait();
  return result->err;
}

void ConnWriter::Run() {
  base::MutexLock lock(mu_);
  for (;;) {
    wake_.Wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Outgoing item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.text.size();
    std::shared_ptr<net::WebSocket> c = conn_;
    const bool current = item.generation == generation_ && !broken_ && c;
    lock.Unlock();
    base::Error err = current ? c->WriteText(item.text, limits_.write_timeout) : net::kWSClosed;
    if (current && err) {
      if (!item.result)
        base::LogWarn("host signaling write", {{"type", protocol::Name(item.type)}, {"err", err}});
      lock.Lock();
      // One record per broken connection; what follows it would fail the same way.
      if (item.generation == generation_) broken_ = true;
      lock.Unlock();
    }
    if (item.result) {
      item.result->err = std::move(err);
      item.result->done.Fire();
    }
    lock.Lock();
  }
}

}  // namespace host
