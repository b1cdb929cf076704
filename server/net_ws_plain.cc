// The server's ws:// connections.
#include "net_ws_session.h"

namespace server::internal {

// The temporary shared_ptr ends with this statement; from then on the references held by pending
// handlers keep the session alive, starting with Run's async_accept.
void ServeWebSocket(PlainStream&& stream, std::shared_ptr<Shared> shared, std::string address,
                    std::shared_ptr<ConnLimits::Slot> slot, Request req) {
  std::make_shared<WsSession<PlainStream>>(std::move(stream), std::move(shared), std::move(address),
                                           std::move(slot))
      ->Run(std::move(req));
}

}  // namespace server::internal
