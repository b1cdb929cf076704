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

 private:
  struct Caller;
  HttpResponse Route(const HttpRequest& req, const std::vector<std::string>& seg,
                     const std::string& path, const std::string& query);

  Store& store_;
  Accounts& accounts_;
  Hub& hub_;
  IceOptions ice_;
};

// Splits "/a/b%2Fc?x=1" into the decoded path segments ("a", "b/c") and the query ("x=1"); false
// for a malformed escape.
bool SplitTarget(const std::string& target, std::vector<std::string>* segments, std::string* query);

}  // namespace server
