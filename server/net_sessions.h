// The network layer's connections, each kind compiled in a translation unit of its own
// (net_http_plain.cc, net_http_tls.cc, net_ws_plain.cc, net_ws_tls.cc) so that they build in
// parallel. Included only by the network layer's own translation units.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <string>

#include "conn_limits.h"
#include "net_shared.h"

namespace server::internal {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Serves the HTTP requests of an accepted connection, after a TLS handshake for ServeTls.
void ServePlain(boost::asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared,
                std::string address, std::shared_ptr<ConnLimits::Slot> slot);
void ServeTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
              std::shared_ptr<Shared> shared, std::string address,
              std::shared_ptr<ConnLimits::Slot> slot);

// Takes over an HTTP connection whose request upgrades to a WebSocket at /ws.
void ServeWebSocket(PlainStream&& stream, std::shared_ptr<Shared> shared, std::string address,
                    std::shared_ptr<ConnLimits::Slot> slot, Request req);
void ServeWebSocket(TlsStream&& stream, std::shared_ptr<Shared> shared, std::string address,
                    std::shared_ptr<ConnLimits::Slot> slot, Request req);

}  // namespace server::internal
