// The server's HTTPS connections: the TLS handshake, then the requests.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "net_http_session.h"

namespace server::internal {

// Runs the TLS handshake on an accepted socket and, once it succeeds, moves the stream into a
// session that reads the requests.
void ServeTls(tcp::socket socket, boost::asio::ssl::context& tls, std::shared_ptr<Shared> shared,
              std::string address, std::shared_ptr<ConnLimits::Slot> slot) {
  // Shared so that the handler keeps the stream alive until the handshake ends.
  auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
  // Bounds the handshake too, so a silent client does not keep its slot indefinitely.
  beast::get_lowest_layer(*stream).expires_after(shared->header_timeout);
  stream->async_handshake(
      boost::asio::ssl::stream_base::server,
      [stream, shared = std::move(shared), address = std::move(address),
       slot = std::move(slot)](beast::error_code ec) mutable {
        if (ec) {
          base::LogDebug("tls handshake failed", {{"addr", address}, {"err", ec.message()}});
          return;
        }
        std::make_shared<HttpSession<TlsStream>>(std::move(*stream), shared, std::move(address),
                                                 std::move(slot))
            ->Run();
      });
}

}  // namespace server::internal
