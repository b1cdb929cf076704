#include "api.h"

#include <optional>

#include "api_error.h"
#include "base/log.h"
#include "config/json.h"
#include "protocol/json.h"
#include "request.h"
#include "secrets.h"

namespace server {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kDefaultSessionLimit = 50;
constexpr int kMaxSessionLimit = 500;
constexpr size_t kMaxDeviceName = 100;
constexpr int kMaxDevicesPerAccount = 100;
// Paths are logged cut to this many bytes.
constexpr size_t kLoggedPath = 120;

HttpResponse JsonResponse(int status, const Json& j) {
  return HttpResponse{status, protocol::DumpJSON(j)};
}

HttpResponse ErrorResponse(const ApiError& e) {
  Json j;
  j["error"] = e.message;
  j["code"] = e.code;
  if (!e.field.empty()) j["field"] = e.field;
  HttpResponse r = JsonResponse(e.status, j);
  r.retry_after = e.retry_after;
  return r;
}

base::Error Unauthorized() { return MakeApiError(401, "unauthorized", "로그인이 필요합니다."); }
base::Error NotFound(const std::string& what) { return MakeApiError(404, "not_found", what); }

Json UserJson(const User& u) {
  Json j;
  j["id"] = u.id;
  j["username"] = u.username;
  j["role"] = u.role;
  return j;
}

Json AuthJson(const Accounts::Auth& a) {
  Json j;
  j["user"] = UserJson(a.user);
  j["token"] = a.token;
  return j;
}

Json TimeJson(int64_t ns) {
  Json j;
  protocol::to_json(j, protocol::Timestamp::FromUnixNanos(ns));
  return j;
}

std::string WebSocketURL(const HttpRequest& req) {
  return std::string(req.tls ? "wss" : "ws") + "://" + (req.host.empty() ? "localhost" : req.host) +
         "/ws";
}

}  // namespace

struct Api::Caller {
  std::optional<User> user;      // a session token's user
  std::optional<Device> device;  // a device token's device
  std::string token;
};

Api::Api(Store& store, Accounts& accounts, Hub& hub, IceOptions ice)
    : store_(store), accounts_(accounts), hub_(hub), ice_(std::move(ice)) {}

bool Api::HashesPassword(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  return path == "/api/auth/login" || path == "/api/auth/register" || path == "/api/auth/setup";
}

HttpResponse Api::Handle(const HttpRequest& req) {
  std::vector<std::string> segments;
  std::string query;
  if (!SplitTarget(req.target, &segments, &query)) {
    return ErrorResponse(ApiError(400, "bad_request", "잘못된 요청 주소입니다."));
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  // The Host header becomes part of the URLs handed out; anything but a host name is refused.
  if (!req.host.empty() && !ValidHost(req.host)) {
    return ErrorResponse(ApiError(400, "bad_request", "잘못된 Host 헤더입니다."));
  }
  const std::string logged_path = path.substr(0, kLoggedPath);
  HttpResponse resp;
  try {
    resp = Route(req, segments, path, query);
  } catch (const std::exception& e) {
    // JSON encoding of odd input must not take the server down.
    base::LogError("api request failed", {{"path", logged_path}, {"err", e.what()}});
    resp = ErrorResponse(ApiError(500, "internal", "서버 오류가 발생했습니다."));
  }
  base::LogDebug("api request", {{"method", req.method},
                                 {"path", logged_path},
                                 {"status", resp.status},
                                 {"addr", req.address}});
  return resp;
}

HttpResponse Api::Route(const HttpRequest& req, const std::vector<std::string>& seg,
                        const std::string& path, const std::string& query) {
  const std::string& m = req.method;
  const std::string token = BearerToken(req.authorization);

  auto fail = [&](const base::Error& err) {
    if (const auto* e = err.As<ApiError>()) return ErrorResponse(*e);
    base::LogError("api request failed",
                   {{"method", m}, {"path", path.substr(0, kLoggedPath)}, {"err", err}});
    return ErrorResponse(ApiError(500, "internal", "서버 오류가 발생했습니다."));
  };
  auto session_user = [&]() -> base::Result<User> {
    auto user = accounts_.Authenticate(token);
    if (!user.ok()) return user.error();
    if (!user->has_value()) return Unauthorized();
    return **user;
  };
  auto body = RequestBody::Parse(req.body);
  auto method_not_allowed = [&] {
    return ErrorResponse(ApiError(405, "method_not_allowed", "허용되지 않는 메서드입니다."));
  };

  if (seg.size() < 2 || seg[0] != "api") return fail(NotFound("경로를 찾을 수 없습니다."));

  // /api/auth/...
  if (seg[1] == "auth" && seg.size() == 3 && seg[2] == "status") {
    if (m != "GET") return method_not_allowed();
    auto required = accounts_.SetupRequired();
    if (!required.ok()) return fail(required.error());
    auto user = accounts_.Authenticate(token);
    if (!user.ok()) return fail(user.error());
    Json j;
    j["setup_required"] = *required;
    j["authenticated"] = user->has_value();
    j["user"] = user->has_value() ? UserJson(**user) : Json(nullptr);
    return JsonResponse(200, j);
  }
  if (seg[1] == "auth" && seg.size() == 3 &&
      (seg[2] == "setup" || seg[2] == "login" || seg[2] == "register")) {
    if (m != "POST") return method_not_allowed();
    if (!body.ok()) return fail(body.error());
    std::string username, password, invite;
    if (auto err = body->Text("username", &username)) return fail(err);
    if (auto err = body->Text("password", &password)) return fail(err);
    if (auto err = body->Text("invite_code", &invite)) return fail(err);
    base::Result<Accounts::Auth> auth =
        seg[2] == "setup"   ? accounts_.Setup(username, password)
        : seg[2] == "login" ? accounts_.Login(username, password, req.address)
                            : accounts_.Register(username, password, invite, req.address);
    if (!auth.ok()) return fail(auth.error());
    return JsonResponse(200, AuthJson(*auth));
  }
  if (seg[1] == "auth" && seg.size() == 3 && seg[2] == "logout") {
    if (m != "POST") return method_not_allowed();
    if (!token.empty()) {
      if (auto err = accounts_.Logout(token)) return fail(err);
      hub_.LoginEnded(TokenHash(token));
    }
    return HttpResponse{204, ""};
  }
  if (seg[1] == "auth" && seg.size() >= 3 && seg[2] == "invites") {
    auto user = session_user();
    if (!user.ok()) return fail(user.error());
    if (user->role != "admin") {
      return fail(MakeApiError(403, "forbidden", "관리자만 초대 코드를 관리할 수 있습니다."));
    }
    if (seg.size() == 3 && m == "POST") {
      auto code = accounts_.CreateInvite(*user);
      if (!code.ok()) return fail(code.error());
      Json j;
      j["code"] = *code;
      return JsonResponse(201, j);
    }
    if (seg.size() == 3 && m == "GET") {
      auto list = accounts_.ListInvites();
      if (!list.ok()) return fail(list.error());
      Json arr = Json::array();
      for (const Invite& inv : *list) {
        Json j;
        j["code_hash"] = inv.code_hash;
        j["created_at"] = TimeJson(inv.created_at);
        j["expires_at"] = TimeJson(inv.expires_at);
        j["used_at"] = inv.used_at ? TimeJson(*inv.used_at) : Json(nullptr);
        if (!inv.used_by.empty()) j["used_by"] = inv.used_by;
        arr.push_back(std::move(j));
      }
      Json j;
      j["invites"] = std::move(arr);
      return JsonResponse(200, j);
    }
    if (seg.size() == 4 && m == "DELETE") {
      if (auto err = accounts_.RevokeInvite(seg[3])) return fail(err);
      base::LogInfo("invite revoked", {{"user_id", user->id}, {"code_hash", seg[3]}});
      return HttpResponse{204, ""};
    }
    return seg.size() <= 4 ? method_not_allowed() : fail(NotFound("경로를 찾을 수 없습니다."));
  }

  // /api/devices[/{id}[/rotate-token]]
  if (seg[1] == "devices" && seg.size() <= 4) {
    auto user = session_user();
    if (!user.ok()) return fail(user.error());
    if (seg.size() == 2 && m == "GET") {
      auto list = hub_.Devices(user->id);
      if (!list.ok()) return fail(list.error());
      Json arr = Json::array();
      for (const auto& d : *list) {
        Json j;
        protocol::to_json(j, d);
        arr.push_back(std::move(j));
      }
      Json j;
      j["devices"] = std::move(arr);
      return JsonResponse(200, j);
    }
    if (seg.size() == 2 && m == "POST") {
      if (!body.ok()) return fail(body.error());
      std::string name;
      if (auto err = body->Text("name", &name)) return fail(err);
      if (name.empty() || name.size() > kMaxDeviceName) {
        return fail(MakeApiError(400, "validation", "기기 이름은 1~100바이트여야 합니다.", "name"));
      }
      auto id = NewID();
      auto device_token = NewToken();
      if (!id.ok() || !device_token.ok()) {
        return fail(id.ok() ? device_token.error() : id.error());
      }
      Device d;
      d.id = *id;
      d.user_id = user->id;
      d.name = name;
      d.token_hash = TokenHash(*device_token);
      d.created_at = accounts_.clock()();
      if (auto err = store_.CreateDevice(d, kMaxDevicesPerAccount)) {
        if (err.Is(ErrDeviceLimit())) {
          return fail(MakeApiError(409, "device_limit", "등록할 수 있는 기기 수를 넘었습니다."));
        }
        return fail(base::Error::Wrap("create device", err));
      }
      base::LogInfo("device created", {{"device_id", d.id}, {"user_id", user->id}});
      hub_.DeviceAdded(user->id);
      Json j;
      Json dev;
      protocol::to_json(dev, ToDeviceInfo(d, false));
      j["device"] = std::move(dev);
      j["token"] = *device_token;
      j["ws_url"] = WebSocketURL(req);
      return JsonResponse(201, j);
    }
    if (seg.size() == 3 && m == "DELETE") {
      auto removed = store_.DeleteDevice(user->id, seg[2]);
      if (!removed.ok()) return fail(base::Error::Wrap("delete device", removed.error()));
      if (!*removed) return fail(NotFound("기기를 찾을 수 없습니다."));
      base::LogInfo("device deleted", {{"device_id", seg[2]}, {"user_id", user->id}});
      hub_.DeviceDeleted(user->id, seg[2]);
      return HttpResponse{204, ""};
    }
    if (seg.size() == 4 && seg[3] == "rotate-token" && m == "POST") {
      auto device_token = NewToken();
      if (!device_token.ok()) return fail(device_token.error());
      auto changed = store_.SetDeviceToken(user->id, seg[2], TokenHash(*device_token));
      if (!changed.ok()) return fail(base::Error::Wrap("rotate token", changed.error()));
      if (!*changed) return fail(NotFound("기기를 찾을 수 없습니다."));
      base::LogInfo("device token rotated", {{"device_id", seg[2]}, {"user_id", user->id}});
      hub_.DeviceTokenRotated(user->id, seg[2]);
      auto d = store_.DeviceByID(seg[2]);
      if (!d.ok() || !d->has_value()) {
        return fail(d.ok() ? NotFound("기기를 찾을 수 없습니다.") : d.error());
      }
      Json j;
      Json dev;
      protocol::to_json(dev, ToDeviceInfo(**d, false));
      j["device"] = std::move(dev);
      j["token"] = *device_token;
      j["ws_url"] = WebSocketURL(req);
      return JsonResponse(200, j);
    }
    if (seg.size() == 4 && seg[3] != "rotate-token")
      return fail(NotFound("경로를 찾을 수 없습니다."));
    return method_not_allowed();
  }

  if (seg[1] == "sessions" && seg.size() == 2) {
    if (m != "GET") return method_not_allowed();
    auto user = session_user();
    if (!user.ok()) return fail(user.error());
    auto limit = QueryLimit(query, kDefaultSessionLimit, kMaxSessionLimit);
    if (!limit.ok()) return fail(limit.error());
    auto list = store_.SessionsOf(user->id, *limit);
    if (!list.ok()) return fail(base::Error::Wrap("list sessions", list.error()));
    Json arr = Json::array();
    for (const SessionRecord& s : *list) {
      Json j;
      j["id"] = s.id;
      j["device_id"] = s.device_id;
      j["device_name"] = s.device_name;
      j["started_at"] = TimeJson(s.started_at);
      j["ended_at"] = s.ended_at ? TimeJson(*s.ended_at) : Json(nullptr);
      if (!s.end_reason.empty()) j["end_reason"] = s.end_reason;
      arr.push_back(std::move(j));
    }
    Json j;
    j["sessions"] = std::move(arr);
    return JsonResponse(200, j);
  }

  if (seg[1] == "ice-servers" && seg.size() == 2) {
    if (m != "GET") return method_not_allowed();
    // A session token or a device token.
    std::string user_id;
    auto user = accounts_.Authenticate(token);
    if (!user.ok()) return fail(user.error());
    if (user->has_value()) {
      user_id = (*user)->id;
    } else if (!token.empty()) {
      auto device = store_.DeviceByTokenHash(TokenHash(token));
      if (!device.ok()) return fail(base::Error::Wrap("look up device token", device.error()));
      if (device->has_value()) user_id = (*device)->user_id;
    }
    if (user_id.empty()) return fail(Unauthorized());
    Json arr = Json::array();
    if (!ice_.stun_urls.empty()) {
      config::ICEServer stun;
      stun.URLs = ice_.stun_urls;
      Json j;
      config::to_json(j, stun);
      arr.push_back(std::move(j));
    }
    if (!ice_.turn_urls.empty() && !ice_.turn_secret.empty()) {
      const int64_t expiry = (accounts_.clock()() + ice_.turn_lifetime) / kSecond;
      TurnCredential cred = IssueTurnCredential(ice_.turn_secret, user_id, expiry);
      config::ICEServer turn;
      turn.URLs = ice_.turn_urls;
      turn.Username = cred.username;
      turn.Credential = cred.credential;
      Json j;
      config::to_json(j, turn);
      arr.push_back(std::move(j));
    }
    Json j;
    j["ice_servers"] = std::move(arr);
    return JsonResponse(200, j);
  }

  return fail(NotFound("경로를 찾을 수 없습니다."));
}

}  // namespace server
