// The seam between the network layer and the signaling logic: the hub sees each WebSocket
// connection as a Peer it can write to and close, and the network layer feeds it what arrives
// through a SocketHandler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace server {

class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one text message behind those queued before. done, when given, runs later on a network
  // thread: true once the message has been written, false when the connection ended first. Never
  // blocks and never calls done from inside Send; callable from any thread.
  virtual void Send(std::string text, std::function<void(bool written)> done = {}) = 0;
  // Closes the connection once the messages queued so far are written.
  virtual void Close(std::string reason) = 0;
};

// What the upgrade request told about the connection.
struct PeerInfo {
  std::string bearer_token;  // from "Authorization: Bearer ...", may be empty
  std::string address;       // remote address
};

class SocketHandler {
 public:
  virtual ~SocketHandler() = default;
  // A new connection; the returned id names it in the calls below.
  virtual uint64_t Open(std::shared_ptr<Peer> peer, const PeerInfo& info) = 0;
  // One text message, in arrival order. The next is read only once next has been called
  // (exactly once, from any thread, never with a lock held), so a connection that sends faster
  // than it is served waits in its own socket buffers instead of the server's memory.
  virtual void Receive(uint64_t id, std::string_view text, std::function<void()> next) = 0;
  // The connection has ended, whatever the cause; called once.
  virtual void Closed(uint64_t id) = 0;
};

}  // namespace server
