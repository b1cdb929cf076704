#include "host/conn_writer.h"

#include <utility>

#include "base/log.h"

namespace host {

void connWriter::set(std::shared_ptr<net::WebSocket> c) {
  std::lock_guard<std::mutex> lock(mu);
  conn = std::move(c);
}

void connWriter::send(const protocol::WSMessage& msg) {
  std::lock_guard<std::mutex> lock(mu);
  if (!conn) return;
  if (base::Error err = conn->WriteText(protocol::Encode(msg))) {
    base::LogWarn("host signaling write", {{"type", msg.Type}, {"err", err}});
  }
}

base::Error connWriter::write(const protocol::WSMessage& msg) {
  std::lock_guard<std::mutex> lock(mu);
  if (!conn) return net::WSClosed();
  return conn->WriteText(protocol::Encode(msg));
}

}  // namespace host
