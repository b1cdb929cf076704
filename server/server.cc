/*
 * Builds the server's parts in order of dependency and takes them down again. Each part holds
 * references to those made before it, and requests flow from the network front through the API to
 * the hub, accounts and store. An early return from Start destroys the half-built server, which
 * runs Stop.
 */
#include "server.h"

#include "base/log.h"

namespace server {

base::Result<std::unique_ptr<Server>> Server::Start(ServerConfig config) {
  std::unique_ptr<Server> s(new Server());
  s->clock_ = config.clock;
  auto store = Store::Open(config.db_path);
  if (!store.ok()) return store.error();
  s->store_ = std::move(*store);
  // Sessions a previous run left open can't be running any more.
  if (auto err = s->store_->EndOpenSessions(s->clock_(), "server restart")) {
    return base::Error::Wrap("close old sessions", err);
  }
  s->accounts_ = std::make_unique<Accounts>(*s->store_, config.clock, config.accounts);
  s->hub_ = std::make_shared<Hub>(*s->store_, *s->accounts_, config.clock, config.hub);
  s->api_ = std::make_unique<Api>(*s->store_, *s->accounts_, *s->hub_, config.ice,
                                  PublicWebSocketURL(config.public_url));
  // The handler keeps a bare pointer to the Api. It stays valid because net_ is declared after
  // api_ and so is destroyed first.
  Api* api = s->api_.get();
  auto net = NetServer::Start(
      config.listen, [api](const HttpRequest& req) { return api->Handle(req); },
      &Api::HashesPassword, s->hub_);
  if (!net.ok()) return net.error();
  s->net_ = std::move(*net);
  return s;
}

void Server::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Either may be null when Start failed midway. The hub is shut down while the network still
  // runs, and closed only after it has stopped.
  if (hub_) hub_->Shutdown();
  if (net_) net_->Stop();
  if (hub_) hub_->Close();
}

Server::~Server() { Stop(); }

}  // namespace server
