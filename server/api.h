// The REST API under /api/: authentication, devices, invites, session history, ICE servers.
#pragma once

#include <string>
#include <string_view>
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

// The signaling address for clients from the server's public address (http://host[:port] or
// https://...); "/ws", relative to the address the client asked, without one. Never from a
// request's Host header, which whoever sends the request chooses. Empty on a malformed address.
std::string PublicWebSocketURL(const std::string& public_url);

class Api {
 public:
  // ws_url: the signaling address handed out with device tokens (PublicWebSocketURL).
  Api(Store& store, Accounts& accounts, Hub& hub, IceOptions ice, std::string ws_url = "/ws");

  HttpResponse Handle(const HttpRequest& req);
  // Requests that hash a password, which the network layer runs on a pool of their own.
  static bool HashesPassword(const std::string& target);

 private:
  struct Call;
  enum class Access;
  struct Endpoint;
  struct Area;
  // The routing table, and how a request finds its handler in it.
  static const std::vector<Area>& Areas();
  static bool Matches(const std::vector<std::string_view>& pattern,
                      const std::vector<std::string>& seg, size_t from);
  HttpResponse Route(const HttpRequest& req, const std::vector<std::string>& segments,
                     const std::string& path, const std::string& query);
  // Checks the caller against access and records who it is in c.
  base::Error Admit(Access access, Call& c);
  static HttpResponse Fail(const HttpRequest& req, const std::string& path, const base::Error& err);
  static HttpResponse Fail(const Call& c, const base::Error& err);

  // The handlers, one a route.
  HttpResponse AuthStatus(Call& c);
  HttpResponse SignIn(Call& c);
  HttpResponse Logout(Call& c);
  HttpResponse CreateInvite(Call& c);
  HttpResponse ListInvites(Call& c);
  HttpResponse RevokeInvite(Call& c);
  HttpResponse ListDevices(Call& c);
  HttpResponse CreateDevice(Call& c);
  HttpResponse DeleteDevice(Call& c);
  HttpResponse RenameDevice(Call& c);
  HttpResponse RotateDeviceToken(Call& c);
  HttpResponse ListSessions(Call& c);
  HttpResponse IceServers(Call& c);

  Store& store_;
  Accounts& accounts_;
  Hub& hub_;
  IceOptions ice_;
  const std::string ws_url_;
};

}  // namespace server
