// The one path to the signaling connection of a running host service: the session manager's
// Sender and the service's own messages all go through it, one at a time under its lock.
#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "net/websocket.h"
#include "protocol/messages.h"

namespace host {

class connWriter {
 public:
  // Attaches a connection, or detaches with nullptr.
  void set(std::shared_ptr<net::WebSocket> conn);
  // Writes one message; dropped silently while detached, a failure logged (the reading task
  // notices a broken connection).
  void send(const protocol::WSMessage& msg);
  // Writes one message and returns the failure; an error while detached.
  base::Error write(const protocol::WSMessage& msg);

 private:
  std::mutex mu;
  std::shared_ptr<net::WebSocket> conn;
};

}  // namespace host
