// The server's plain HTTP connections.
#include "net_http_session.h"

namespace server::internal {

// Wraps an accepted socket in a plain session and starts it; the session then stays alive through
// the shared pointers its pending operations hold.
void ServePlain(tcp::socket socket, std::shared_ptr<Shared> shared, std::string address,
                std::shared_ptr<ConnLimits::Slot> slot) {
  std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), std::move(shared),
                                             std::move(address), std::move(slot))
      ->Run();
}

}  // namespace server::internal
