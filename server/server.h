// The whole server wired together: database, accounts, signaling hub, REST API and the network
// front. The program and the tests start it the same way.
#pragma once

#include <memory>
#include <string>

#include "accounts.h"
#include "api.h"
#include "base/result.h"
#include "clock.h"
#include "hub.h"
#include "net_server.h"
#include "store.h"

namespace server {

struct ServerConfig {
  ListenOptions listen;
  std::string db_path;  // empty: in memory
  // How clients reach the server (http://host[:port] or https://...), for the signaling address
  // it hands out; empty: an address relative to the client's request.
  std::string public_url;
  IceOptions ice;
  AccountsOptions accounts;
  HubOptions hub;
  Clock clock = SystemNow;
};

class Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(ServerConfig config);
  ~Server();

  uint16_t Port() const { return net_->Port(); }
  size_t WebSocketCount() const { return net_->WebSocketCount(); }
  // Ends the sessions, closes the connections and stops the threads. Safe to call twice.
  void Stop();

 private:
  Server() = default;

  std::unique_ptr<Store> store_;
  std::unique_ptr<Accounts> accounts_;
  std::shared_ptr<Hub> hub_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<NetServer> net_;
  Clock clock_;
  bool stopped_ = false;
};

}  // namespace server
