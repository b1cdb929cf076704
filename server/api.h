// The REST API under /api/: authentication, devices, invites, session history, ICE servers.
#pragma once

#include <string>
#include <vector>

#include "accounts.h"
#include "http.h"
#include "hub.h"
#include "store.h"

namespace server {

struct IceOptions {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::string turn_secret;  // never logged
  int64_t turn_lifetime = kDay;
};

class Api {
 public:
  Api(Store& store, Accounts& accounts, Hub& hub, IceOptions ice);

  HttpResponse Handle(const HttpRequest& req);
  // Requests that hash a password, which the network layer runs on a pool of their own.
  static bool HashesPassword(const std::string& target);

 private:
  struct Caller;
  HttpResponse Route(const HttpRequest& req, const std::vector<std::string>& seg,
                     const std::string& path, const std::string& query);

  Store& store_;
  Accounts& accounts_;
  Hub& hub_;
  IceOptions ice_;
};

}  // namespace server
