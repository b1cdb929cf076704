// The one path to the signaling connection of a running host service: the session manager's
// Sender and the service's own messages all go through it. Messages wait in a bounded queue
// that one writer thread drains in order, so no sender ever waits for the network: a server that
// stops reading stalls only that thread, and once the queue is full the connection is dropped
// (the reading task then reconnects), as a write that outlasts its time limit drops it.
//
// Threads: every operation is safe from any thread. The writer thread is joined by the
// destructor, which must not run on that thread (it holds no reference to this object).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "net/websocket.h"
#include "protocol/messages.h"

namespace host {

struct WriterLimits {
  // Messages and bytes waiting to be written to one connection.
  size_t messages = 4096;
  size_t bytes = size_t{16} << 20;
  // A single write that takes longer closes the connection.
  std::chrono::milliseconds write_timeout{10000};
};

class ConnWriter {
 public:
  ConnWriter();
  explicit ConnWriter(WriterLimits limits);
  // Stops the writer thread; what is still queued is dropped.
  ~ConnWriter();
  ConnWriter(const ConnWriter&) = delete;
  ConnWriter& operator=(const ConnWriter&) = delete;

  // Attaches a connection, or detaches with nullptr. Messages queued for the previous
  // connection are dropped.
  void Set(std::shared_ptr<net::WebSocket> conn);
  // Queues one message and returns at once; dropped silently while detached. A failed write is
  // logged (the reading task notices a broken connection); a full queue drops the connection.
  void Send(const protocol::WSMessage& msg);
  // Queues one message and waits until it is written; returns the failure, an error while
  // detached.
  base::Error Write(const protocol::WSMessage& msg);

 private:
  struct outcome;
  struct Outgoing {
    std::string text;
    protocol::WSType type = protocol::WSType::kUnknown;
    uint64_t generation = 0;
    // Set for write(): receives the outcome.
    std::shared_ptr<outcome> result;
  };

  // Queues text for the attached connection; false (and nothing queued) when detached or full.
  bool Enqueue(Outgoing item, std::shared_ptr<net::WebSocket>* overflowed);
  void Run();

  const WriterLimits limits_;
  base::Mutex mu_;
  base::CondVar wake_;
  std::shared_ptr<net::WebSocket> conn_ GUARDED_BY(mu_);
  // Counts attachments; a queued message belongs to one.
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  // The current connection failed a write or overflowed.
  bool broken_ GUARDED_BY(mu_) = false;
  std::deque<Outgoing> queue_ GUARDED_BY(mu_);
  size_t queued_bytes_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  base::Thread writer_;
};

}  // namespace host
