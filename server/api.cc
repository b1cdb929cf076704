/*
 * Answers the REST requests under /api. Handle splits the target, checks the host and turns
 * exceptions into a 500; Route then finds the area and endpoint in a fixed table, has Admit
 * identify the caller, and runs the handler. Handlers share one Call holding the parsed request
 * and whatever Admit found, and do their work through Accounts, Store and Hub. Changes are written
 * to the store before the hub is told of them. Errors leave through Fail, which shows the client
 * only those that carry an ApiError.
 */
#include "api.h"

#include <algorithm>
#include <optional>

#include "api/records.h"
#include "api_error.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "protocol/json.h"
#include "request.h"
#include "secrets.h"
#include "texts.h"

namespace server {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kDefaultSessionLimit = 50;
constexpr int kMaxSessionLimit = 500;
// Counted in bytes, so a name of three-byte Hangul syllables can have at most 33 of them.
constexpr size_t kMaxDeviceName = 100;
constexpr int kMaxDevicesPerAccount = 100;
// Paths are logged cut to this many bytes.
constexpr size_t kLoggedPath = 120;

HttpResponse JsonResponse(int status, const Json& j) {
  return HttpResponse{status, protocol::DumpJSON(j)};
}

// The "field" member is left out when the error concerns no single input. The retry delay travels
// on the response itself, not in the JSON.
HttpResponse ErrorResponse(const ApiError& e) {
  Json j;
  j["error"] = e.message;
  j["code"] = e.code;
  if (!e.field.empty()) j["field"] = e.field;
  HttpResponse r = JsonResponse(e.status, j);
  r.retry_after = e.retry_after;
  return r;
}

base::Error Unauthorized() { return MakeApiError(401, "unauthorized", text::kLoginRequired); }
base::Error NotFound(const std::string& what) { return MakeApiError(404, "not_found", what); }

api::User UserRecord(const User& u) { return api::User{u.id, u.username, u.role}; }

protocol::Timestamp Time(int64_t ns) { return protocol::Timestamp::FromUnixNanos(ns); }

// An unset time stays unset, so an unused invite or a session still running shows no time there.
std::optional<protocol::Timestamp> Time(const std::optional<int64_t>& ns) {
  if (!ns) return std::nullopt;
  return Time(*ns);
}

// The code's hash serves as the invite's public identifier: clients send it back as the last path
// segment to revoke the invite.
api::InviteInfo InviteRecord(const Invite& inv) {
  return api::InviteInfo{inv.code_hash, Time(inv.created_at), Time(inv.expires_at),
                         Time(inv.used_at), inv.used_by};
}

api::SessionInfo SessionRecordOf(const SessionRecord& s) {
  return api::SessionInfo{
      s.id, s.device_id, s.device_name, Time(s.started_at), Time(s.ended_at), s.end_reason};
}

template <typename Record>
HttpResponse RecordResponse(int status, const Record& record) {
  Json j;
  api::to_json(j, record);
  return JsonResponse(status, j);
}

}  // namespace

// One request on its way through the table: what the handlers read, and the caller once the
// route's access rule has found them.
struct Api::Call {
  // These members refer to locals of Route and Handle, so a Call must not outlive the request it
  // was built for.
  const HttpRequest& req;
  const std::vector<std::string>& seg;  // after "api"
  const std::string& path;
  const std::string& query;
  std::string token;
  // Parsed for each routed request before the endpoint is known. A bad body matters only to
  // handlers that test it, so a GET without one is not refused.
  base::Result<RequestBody> body;
  User user;            // the session's user, for routes that need one
  std::string user_id;  // the account of a session or device token (kSessionOrDevice)
};

// Who may use a route.
enum class Api::Access {
  kAnyone,
  kSession,          // a session token
  kAdmin,            // a session token of an administrator
  kSessionOrDevice,  // a session token or a device token
};

// With the prefix "devices", the pattern {"*", "name"} stands for /api/devices/<id>/name; an empty
// pattern stands for the prefix itself.
struct Api::Endpoint {
  const char* method;
  std::vector<std::string_view> pattern;  // the segments after the area's prefix; "*" any one
  HttpResponse (Api::*handler)(Call&);
};

// A part of the API: a path prefix, the routes below it and who may use them. Areas that check
// the caller first answer 401 or 403 before telling a wrong method or path apart.
struct Api::Area {
  std::vector<std::string_view> prefix;  // after "api"
  size_t max_segments;                   // of the whole path after "api"; 0 for no limit
  Access access;
  bool access_first;
  std::vector<Endpoint> routes;
};

const std::vector<Api::Area>& Api::Areas() {
  // Order matters, since Route settles on the first area whose prefix fits: were "auth" listed
  // before "auth/invites", invite paths would end there as 404. The table is built on first use
  // and never freed, so it stays valid during shutdown.
  static const std::vector<Area>* areas = new std::vector<Area>{
      {{"auth", "invites"},
       0,
       Access::kAdmin,
       true,
       {{"POST", {}, &Api::CreateInvite},
        {"GET", {}, &Api::ListInvites},
        {"DELETE", {"*"}, &Api::RevokeInvite}}},
      {{"auth"},
       0,
       Access::kAnyone,
       false,
       {{"GET", {"status"}, &Api::AuthStatus},
        {"POST", {"setup"}, &Api::SignIn},
        {"POST", {"login"}, &Api::SignIn},
        {"POST", {"register"}, &Api::SignIn},
        {"POST", {"logout"}, &Api::Logout}}},
      {{"devices"},
       3,
       Access::kSession,
       true,
       {{"GET", {}, &Api::ListDevices},
        {"POST", {}, &Api::CreateDevice},
        {"DELETE", {"*"}, &Api::DeleteDevice},
        {"POST", {"*", "name"}, &Api::RenameDevice},
        {"POST", {"*", "rotate-token"}, &Api::RotateDeviceToken}}},
      {{"sessions"}, 1, Access::kSession, false, {{"GET", {}, &Api::ListSessions}}},
      {{"ice-servers"}, 1, Access::kSessionOrDevice, false, {{"GET", {}, &Api::IceServers}}},
  };
  return *areas;
}

// Gives the address devices connect to: a bare "/ws" when no public URL is set, and an empty
// string when the URL is unusable. An https base becomes wss and an http one ws. A base path other
// than "/" is refused, because "/ws" is put straight after the host and the path would be lost.
std::string PublicWebSocketURL(const std::string& public_url) {
  if (public_url.empty()) return "/ws";
  base::Url u;
  if (!base::ParseUrl(public_url, &u) || u.has_userinfo || u.host.empty() || !ValidHost(u.host) ||
      !(u.scheme == "http" || u.scheme == "https") || !(u.path.empty() || u.path == "/") ||
      !u.query.empty() || public_url.find('#') != std::string::npos) {
    return "";
  }
  return (u.scheme == "https" ? "wss://" : "ws://") + u.host + "/ws";
}

Api::Api(Store& store, Accounts& accounts, Hub& hub, IceOptions ice, std::string ws_url)
    : store_(store),
      accounts_(accounts),
      hub_(hub),
      ice_(std::move(ice)),
      ws_url_(std::move(ws_url)) {}

// Covers the three routes served by SignIn, whatever the method. Without a '?' find gives npos,
// and substr then keeps the whole target.
bool Api::HashesPassword(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  return path == "/api/auth/login" || path == "/api/auth/register" || path == "/api/auth/setup";
}

HttpResponse Api::Handle(const HttpRequest& req) {
  std::vector<std::string> segments;
  std::string query;
  if (!SplitTarget(req.target, &segments, &query)) {
    return ErrorResponse(ApiError(400, "bad_request", text::kBadTarget));
  }
  std::string path;
  // Joined from the decoded segments, so this is the readable form for logs and errors; routing
  // itself works on the segments.
  for (const auto& s : segments) path += "/" + s;
  // The Host header becomes part of the URLs handed out; anything but a host name is refused.
  if (!req.host.empty() && !ValidHost(req.host)) {
    return ErrorResponse(ApiError(400, "bad_request", text::kBadHost));
  }
  const std::string logged_path = path.substr(0, kLoggedPath);
  HttpResponse resp;
  try {
    resp = Route(req, segments, path, query);
  } catch (const std::exception& e) {
    // JSON encoding of odd input must not take the server down.
    base::LogError("api request failed", {{"path", logged_path}, {"err", e.what()}});
    resp = ErrorResponse(ApiError(500, "internal", text::kInternal));
  }
  base::LogDebug("api request", {{"method", req.method},
                                 {"path", logged_path},
                                 {"status", resp.status},
                                 {"addr", req.address}});
  return resp;
}

HttpResponse Api::Route(const HttpRequest& req, const std::vector<std::string>& segments,
                        const std::string& path, const std::string& query) {
  // A bare /api has one segment and gets 404 here, so seg below holds at least one element.
  if (segments.size() < 2 || segments[0] != "api")
    return Fail(req, path, NotFound(text::kNoSuchPath));
  const std::vector<std::string> seg(segments.begin() + 1, segments.end());
  Call call{req, seg, path, query, BearerToken(req.authorization), RequestBody::Parse(req.body),
            {},  {}};
  for (const Area& area : Areas()) {
    // The size test must come first, because std::equal would otherwise read past the end of a
    // short path.
    if (seg.size() < area.prefix.size() ||
        !std::equal(area.prefix.begin(), area.prefix.end(), seg.begin())) {
      continue;
    }
    // A path that is too long skips the area before its access check, so /api/devices/a/b/c gives
    // 404 even without a token.
    if (area.max_segments != 0 && seg.size() > area.max_segments) continue;
    // The order shows in the answers: without a token, PUT on /api/devices gives 401, while PUT on
    // /api/sessions, whose access is checked later, gives 405.
    if (area.access_first) {
      if (base::Error err = Admit(area.access, call)) return Fail(req, path, err);
    }
    const Endpoint* matched = nullptr;
    bool path_known = false;
    for (const Endpoint& route : area.routes) {
      if (!Matches(route.pattern, seg, area.prefix.size())) continue;
      // Remembers that the path fits some route even if the method does not, which is what tells
      // 405 from 404.
      path_known = true;
      if (req.method == route.method) {
        matched = &route;
        break;
      }
    }
    if (matched == nullptr) {
      if (!path_known) return Fail(req, path, NotFound(text::kNoSuchPath));
      return ErrorResponse(ApiError(405, "method_not_allowed", text::kMethodNotAllowed));
    }
    if (!area.access_first) {
      if (base::Error err = Admit(area.access, call)) return Fail(req, path, err);
    }
    return (this->*matched->handler)(call);
  }
  return Fail(req, path, NotFound(text::kNoSuchPath));
}

// The lengths must agree exactly. With from = 1 and the pattern {"*", "rotate-token"}, only
// three-segment paths can match, and the indexing below stays within seg.
bool Api::Matches(const std::vector<std::string_view>& pattern, const std::vector<std::string>& seg,
                  size_t from) {
  if (seg.size() != from + pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != "*" && pattern[i] != seg[from + i]) return false;
  }
  return true;
}

// An ApiError goes to the client as it stands. Any other error is logged in full while the client
// sees only a general 500, so internal details stay in the log.
HttpResponse Api::Fail(const HttpRequest& req, const std::string& path, const base::Error& err) {
  if (const auto* e = err.As<ApiError>()) return ErrorResponse(*e);
  base::LogError("api request failed",
                 {{"method", req.method}, {"path", path.substr(0, kLoggedPath)}, {"err", err}});
  return ErrorResponse(ApiError(500, "internal", text::kInternal));
}

HttpResponse Api::Fail(const Call& c, const base::Error& err) { return Fail(c.req, c.path, err); }

// An empty error lets the caller in. For kSession and kAdmin it fills c.user; for kSessionOrDevice
// it fills only c.user_id, so handlers of such routes must not read c.user. For kAnyone it sets
// neither and does not look at the token.
base::Error Api::Admit(Access access, Call& c) {
  if (access == Access::kAnyone) return {};
  auto user = accounts_.Authenticate(c.token);
  if (!user.ok()) return user.error();
  if (access == Access::kSessionOrDevice) {
    if (user->has_value()) {
      c.user_id = (*user)->id;
    } else if (!c.token.empty()) {
      // Reached only when the token is no live session, so a session is preferred and the device
      // lookup is spared for it.
      auto device = store_.DeviceByTokenHash(TokenHash(c.token));
      if (!device.ok()) return base::Error::Wrap("look up device token", device.error());
      if (device->has_value()) c.user_id = (*device)->user_id;
    }
    if (c.user_id.empty()) return Unauthorized();
    return {};
  }
  if (!user->has_value()) return Unauthorized();
  c.user = **user;
  // A missing session has already given 401; a signed-in user without the admin role gets 403.
  if (access == Access::kAdmin && c.user.role != "admin") {
    return MakeApiError(403, "forbidden", text::kAdminOnlyInvites);
  }
  return {};
}

// Open to anyone, so it looks up the token itself. A missing or expired token is no error here:
// the answer is still 200, with authenticated set to false.
HttpResponse Api::AuthStatus(Call& c) {
  auto required = accounts_.SetupRequired();
  if (!required.ok()) return Fail(c, required.error());
  auto user = accounts_.Authenticate(c.token);
  if (!user.ok()) return Fail(c, user.error());
  api::AuthStatus status;
  status.setup_required = *required;
  status.authenticated = user->has_value();
  if (user->has_value()) status.user = UserRecord(**user);
  status.features = {std::string(api::kFeatureDeviceRename)};
  return RecordResponse(200, status);
}

// setup, login and register: the same body, the same answer.
HttpResponse Api::SignIn(Call& c) {
  if (!c.body.ok()) return Fail(c, c.body.error());
  std::string username, password, invite;
  if (auto err = c.body->Text("username", &username)) return Fail(c, err);
  if (auto err = c.body->Text("password", &password)) return Fail(c, err);
  if (auto err = c.body->Text("invite_code", &invite)) return Fail(c, err);
  // The route table sends only setup, login and register here, so the last branch below can only
  // mean register. The invite code is read for all three but used by that one alone.
  const std::string& how = c.seg[1];
  base::Result<Accounts::Auth> auth =
      how == "setup"   ? accounts_.Setup(username, password)
      : how == "login" ? accounts_.Login(username, password, c.req.address)
                       : accounts_.Register(username, password, invite, c.req.address);
  if (!auth.ok()) return Fail(c, auth.error());
  return RecordResponse(200, api::AuthResult{UserRecord(auth->user), auth->token});
}

// Answers 204 with or without a token. The stored login is deleted before the hub hears of it, and
// if the deletion fails the hub is not told.
HttpResponse Api::Logout(Call& c) {
  if (!c.token.empty()) {
    if (auto err = accounts_.Logout(c.token)) return Fail(c, err);
    hub_.LoginEnded(TokenHash(c.token));
  }
  return HttpResponse{204, ""};
}

// This response is the one place the plain code appears; the invite list carries its hash.
HttpResponse Api::CreateInvite(Call& c) {
  auto code = accounts_.CreateInvite(c.user);
  if (!code.ok()) return Fail(c, code.error());
  return RecordResponse(201, api::CreatedInvite{*code});
}

HttpResponse Api::ListInvites(Call& c) {
  auto list = accounts_.ListInvites();
  if (!list.ok()) return Fail(c, list.error());
  api::InviteList out;
  for (const Invite& inv : *list) out.invites.push_back(InviteRecord(inv));
  return RecordResponse(200, out);
}

HttpResponse Api::RevokeInvite(Call& c) {
  // Segment 2 is the hash, after "auth" and "invites".
  if (auto err = accounts_.RevokeInvite(c.seg[2])) return Fail(c, err);
  base::LogInfo("invite revoked", {{"user_id", c.user.id}, {"code_hash", c.seg[2]}});
  return HttpResponse{204, ""};
}

HttpResponse Api::ListDevices(Call& c) {
  auto list = hub_.Devices(c.user.id);
  if (!list.ok()) return Fail(c, list.error());
  return RecordResponse(200, api::DeviceList{*list});
}

HttpResponse Api::CreateDevice(Call& c) {
  if (!c.body.ok()) return Fail(c, c.body.error());
  std::string name;
  if (auto err = c.body->Text("name", &name)) return Fail(c, err);
  if (name.empty() || name.size() > kMaxDeviceName) {
    return Fail(c, MakeApiError(400, "validation", text::kDeviceNameRule, "name"));
  }
  auto id = NewID();
  auto device_token = NewToken();
  // Either generator may fail; if both did, the error for the id is the one reported.
  if (!id.ok() || !device_token.ok()) {
    return Fail(c, id.ok() ? device_token.error() : id.error());
  }
  Device d;
  d.id = *id;
  d.user_id = c.user.id;
  d.name = name;
  d.token_hash = TokenHash(*device_token);
  d.created_at = accounts_.clock()();
  // The limit is handed to the store along with the new device, rather than counted here first; a
  // full account comes back as kDeviceLimit and becomes a 409.
  if (auto err = store_.CreateDevice(d, kMaxDevicesPerAccount)) {
    if (err.Is(kDeviceLimit)) {
      return Fail(c, MakeApiError(409, "device_limit", text::kDeviceLimit));
    }
    return Fail(c, base::Error::Wrap("create device", err));
  }
  base::LogInfo("device created", {{"device_id", d.id}, {"user_id", c.user.id}});
  hub_.DeviceAdded(c.user.id);
  // The plain token is given out here and only its hash is stored, so a client that loses it has
  // to rotate the token to get a new one.
  return RecordResponse(201, api::IssuedDevice{ToDeviceInfo(d, false), *device_token, ws_url_});
}

HttpResponse Api::DeleteDevice(Call& c) {
  const std::string& id = c.seg[1];
  auto removed = store_.DeleteDevice(c.user.id, id);
  if (!removed.ok()) return Fail(c, base::Error::Wrap("delete device", removed.error()));
  // False means nothing was deleted for this account and id. The hub is then not notified.
  if (!*removed) return Fail(c, NotFound(text::kDeviceNotFound));
  base::LogInfo("device deleted", {{"device_id", id}, {"user_id", c.user.id}});
  hub_.DeviceDeleted(c.user.id, id);
  return HttpResponse{204, ""};
}

// The sessions already recorded keep the name the device had then.
HttpResponse Api::RenameDevice(Call& c) {
  if (!c.body.ok()) return Fail(c, c.body.error());
  std::string name;
  if (auto err = c.body->Text("name", &name)) return Fail(c, err);
  // Trimmed before the length check, so a name of spaces alone is refused as empty and outer
  // spaces do not count towards the 100 bytes.
  name = std::string(base::TrimAsciiSpace(name));
  if (name.empty() || name.size() > kMaxDeviceName) {
    return Fail(c, MakeApiError(400, "validation", "기기 이름은 1~100바이트여야 합니다.", "name"));
  }
  const std::string& id = c.seg[1];
  auto renamed = store_.RenameDevice(c.user.id, id, name);
  if (!renamed.ok()) return Fail(c, base::Error::Wrap("rename device", renamed.error()));
  if (!*renamed) return Fail(c, NotFound("기기를 찾을 수 없습니다."));
  base::LogInfo("device renamed", {{"device_id", id}, {"user_id", c.user.id}});
  // Every list of the account shows the new name at once.
  hub_.DeviceAdded(c.user.id);
  return HttpResponse{204, ""};
}

HttpResponse Api::RotateDeviceToken(Call& c) {
  const std::string& id = c.seg[1];
  auto device_token = NewToken();
  if (!device_token.ok()) return Fail(c, device_token.error());
  // Replaces the stored hash, so the previous token no longer matches this device. The hub is told
  // right afterwards, before the answer is built.
  auto changed = store_.SetDeviceToken(c.user.id, id, TokenHash(*device_token));
  if (!changed.ok()) return Fail(c, base::Error::Wrap("rotate token", changed.error()));
  if (!*changed) return Fail(c, NotFound(text::kDeviceNotFound));
  base::LogInfo("device token rotated", {{"device_id", id}, {"user_id", c.user.id}});
  hub_.DeviceTokenRotated(c.user.id, id);
  // The update reports only whether it changed something, so the record is read back for the
  // answer. A device deleted in between gives 404.
  auto d = store_.DeviceByID(id);
  if (!d.ok() || !d->has_value()) {
    return Fail(c, d.ok() ? NotFound(text::kDeviceNotFound) : d.error());
  }
  return RecordResponse(200, api::IssuedDevice{ToDeviceInfo(**d, false), *device_token, ws_url_});
}

HttpResponse Api::ListSessions(Call& c) {
  // Uses 50 as the default and 500 as the upper bound; an error from the query is returned before
  // the store is asked.
  auto limit = QueryLimit(c.query, kDefaultSessionLimit, kMaxSessionLimit);
  if (!limit.ok()) return Fail(c, limit.error());
  auto list = store_.SessionsOf(c.user.id, *limit);
  if (!list.ok()) return Fail(c, base::Error::Wrap("list sessions", list.error()));
  api::SessionList out;
  for (const SessionRecord& s : *list) out.sessions.push_back(SessionRecordOf(s));
  return RecordResponse(200, out);
}

// STUN and TURN entries are added independently, so the list may be empty and the answer is still
// 200.
HttpResponse Api::IceServers(Call& c) {
  api::ICEServerList out;
  if (!ice_.stun_urls.empty()) {
    protocol::ICEServer stun;
    stun.urls = ice_.stun_urls;
    out.ice_servers.push_back(std::move(stun));
  }
  // TURN needs both addresses and a secret, as the credentials are derived from the secret for
  // each request.
  if (!ice_.turn_urls.empty() && !ice_.turn_secret.empty()) {
    // The clock and lifetime are added in nanoseconds, then cut to whole seconds: a clock at 100.7
    // s with a lifetime of 60 s gives 160.
    const int64_t expiry = (accounts_.clock()() + ice_.turn_lifetime) / kSecond;
    // Uses c.user_id, which Admit sets for session and device tokens alike; c.user is empty on
    // this route.
    TurnCredential cred = IssueTurnCredential(ice_.turn_secret, c.user_id, expiry);
    protocol::ICEServer turn;
    turn.urls = ice_.turn_urls;
    turn.username = cred.username;
    turn.credential = cred.credential;
    out.ice_servers.push_back(std::move(turn));
  }
  return RecordResponse(200, out);
}

}  // namespace server
