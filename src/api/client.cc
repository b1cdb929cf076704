/*
 * Turns each REST call into one HTTP exchange and sorts the answer into success, a typed
 * api::Error, a transport error or a decode error. The endpoint methods choose verb, path and body
 * and pass through DoRequest into Send, which does the work for all of them. Sign-in methods share
 * Authenticate, which stores the token that later calls send as their bearer token. The token is
 * plain shared state without a lock, so a sign-in or logout must not overlap other calls on the
 * same Client.
 */
#include "api/client.h"

#include <charconv>
#include <utility>

#include "api/escape.h"
#include "config/client_config.h"

namespace api {

Client Client::FromBaseURL(std::string_view base_url, std::string token) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  Client c;
  c.base_url = std::string(base_url);
  c.token = std::move(token);
  return c;
}

base::Result<Client> Client::FromServerURL(std::string_view server_url, std::string token) {
  auto urls = config::NormalizeServerURL(server_url);
  if (!urls.ok()) return urls.error();
  return FromBaseURL(urls->base_url, std::move(token));
}

// The order of the checks decides the result: a transport failure comes first, then 204, then any
// status outside 200 to 299, and the body is decoded last. The decoder therefore never sees an
// error body.
base::Error Client::Send(const net::Deadline& deadline, std::string_view method,
                         std::string_view path, const std::optional<nlohmann::ordered_json>& body,
                         const Decoder& decode) const {
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = base_url + std::string(path);
  req.max_body_bytes = kMaxResponseBytes;
  if (body) {
    req.body = protocol::DumpJSON(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // Setup, Login and Register go through here too, so a token still held from before is sent along
  // with them.
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);

  auto res = http.Do(req, deadline);
  if (!res.ok()) return res.error();
  const net::HttpResponse& resp = *res;
  if (resp.status == 204) return {};

  if (resp.status < 200 || resp.status > 299) {
    // A body that is not the error object leaves the members empty.
    std::string code, field, message;
    // A parse failure is dropped on purpose here: the status alone already makes the call fail,
    // and an HTML page from a proxy still yields an api::Error with its status. The parsed value
    // lives just for this block, which is why the strings are declared outside it.
    if (auto parsed = protocol::ParseJSON(resp.body); parsed.ok() && parsed->is_object()) {
      protocol::ObjectReader r(*parsed, "error answer");
      r.String("code", code);
      r.String("field", field);
      r.String("error", message);
    }
    // Only the delay form (whole seconds) of Retry-After; a date or anything else names none.
    int retry_after_s = 0;
    if (auto wait = resp.Header("Retry-After")) {
      const char* end = wait->data() + wait->size();
      const auto [stop, ec] = std::from_chars(wait->data(), end, retry_after_s);
      // from_chars stops at the first character that is not part of a number, so the stop check
      // rejects partial matches: "120" gives 120, while "12x" stops early and gives 0. A date
      // fails at its first letter, a number too large for int reports an error, and "-5" parses
      // but is reset to 0.
      if (ec != std::errc() || stop != end || retry_after_s < 0) retry_after_s = 0;
    }
    return base::Error::Make<Error>(resp.status, std::move(code), std::move(field),
                                    std::move(message), retry_after_s);
  }

  // An empty 2xx body counts as success even when the caller asked for a result, which then keeps
  // its default values.
  if (!decode || resp.body.empty()) return {};
  auto parsed = protocol::ParseJSON(resp.body);
  if (!parsed.ok()) return base::Error::Wrap(kDecodeStep, parsed.error());
  // Both a body that is not JSON and one of the wrong shape are wrapped under kDecodeStep.
  // FormatAPIError searches the cause chain for exactly that text to choose its sentence, so the
  // two must stay in step.
  if (base::Error err = decode(*parsed)) return base::Error::Wrap(kDecodeStep, err);
  return {};
}

// The token is replaced only after the request and the decoding have succeeded, so a failed
// sign-in leaves the previous token in place.
base::Result<AuthResult> Client::Authenticate(const net::Deadline& deadline, std::string_view path,
                                              nlohmann::ordered_json body) {
  AuthResult out;
  if (base::Error err = DoRequest(deadline, "POST", path, body, &out)) return err;
  // Copied rather than moved, since the caller gets the token in the result as well.
  token = out.token;
  return out;
}

base::Result<AuthResult> Client::Setup(const net::Deadline& deadline, std::string_view username,
                                       std::string_view password) {
  nlohmann::ordered_json body = {{"username", username}, {"password", password}};
  return Authenticate(deadline, "/api/auth/setup", std::move(body));
}

base::Result<AuthResult> Client::Login(const net::Deadline& deadline, std::string_view username,
                                       std::string_view password) {
  nlohmann::ordered_json body = {{"username", username}, {"password", password}};
  return Authenticate(deadline, "/api/auth/login", std::move(body));
}

base::Result<AuthResult> Client::Register(const net::Deadline& deadline, std::string_view username,
                                          std::string_view password, std::string_view invite_code) {
  nlohmann::ordered_json body = {
      {"username", username}, {"password", password}, {"invite_code", invite_code}};
  return Authenticate(deadline, "/api/auth/register", std::move(body));
}

base::Error Client::Logout(const net::Deadline& deadline) {
  // The request has to go out before the token is cleared, because Send reads the token for the
  // Authorization header that names the session to end.
  base::Error err = DoRequest(deadline, "POST", "/api/auth/logout");
  token.clear();
  return err;
}

base::Result<IssuedDevice> Client::CreateDevice(const net::Deadline& deadline,
                                                std::string_view name) const {
  IssuedDevice out;
  nlohmann::ordered_json body = {{"name", name}};
  if (base::Error err = DoRequest(deadline, "POST", "/api/devices", body, &out)) return err;
  return out;
}

base::Error Client::DeleteDevice(const net::Deadline& deadline, std::string_view id) const {
  // Escaping keeps the id within one path segment: "a/b" is sent as "a%2Fb", where a bare "/" or
  // "?" would address a different path or start a query.
  return DoRequest(deadline, "DELETE", "/api/devices/" + EscapePathSegment(id));
}

base::Error Client::RenameDevice(const net::Deadline& deadline, std::string_view id,
                                 std::string_view name) const {
  nlohmann::ordered_json body = {{"name", name}};
  // Only the id is escaped; the "/name" after it is a real separator and must stay as it is.
  return DoRequest(deadline, "POST", "/api/devices/" + EscapePathSegment(id) + "/name", body);
}

base::Result<IssuedDevice> Client::RotateDeviceToken(const net::Deadline& deadline,
                                                     std::string_view id) const {
  IssuedDevice out;
  const std::string path = "/api/devices/" + EscapePathSegment(id) + "/rotate-token";
  // nullopt means no body and no Content-Type header. It has to be written out because the
  // overload that takes a result has no default for the body.
  if (base::Error err = DoRequest(deadline, "POST", path, std::nullopt, &out)) return err;
  return out;
}

base::Error Client::DeleteInvite(const net::Deadline& deadline, std::string_view code_hash) const {
  // Takes the hash that ListInvites returns in code_hash, not the plain code from CreateInvite.
  return DoRequest(deadline, "DELETE", "/api/auth/invites/" + EscapePathSegment(code_hash));
}

base::Result<std::vector<SessionInfo>> Client::ListSessions(const net::Deadline& deadline,
                                                            int limit) const {
  // Both 0 and -1 become 50; a positive limit is passed on unchanged, with no upper bound applied
  // here.
  if (limit <= 0) limit = kDefaultSessionLimit;
  SessionList out;
  const std::string path = "/api/sessions?limit=" + std::to_string(limit);
  if (base::Error err = DoRequest(deadline, "GET", path, std::nullopt, &out)) return err;
  // A member of a local is not moved implicitly on return, so without std::move the whole vector
  // would be copied. The other list methods and CreateInvite do the same.
  return std::move(out.sessions);
}

base::Result<AuthStatus> Client::GetAuthStatus(const net::Deadline& deadline) const {
  AuthStatus out;
  if (base::Error err = DoRequest(deadline, "GET", "/api/auth/status", std::nullopt, &out)) {
    return err;
  }
  return out;
}

base::Result<std::vector<protocol::DeviceInfo>> Client::ListDevices(
    const net::Deadline& deadline) const {
  DeviceList out;
  if (base::Error err = DoRequest(deadline, "GET", "/api/devices", std::nullopt, &out)) return err;
  return std::move(out.devices);
}

base::Result<std::string> Client::CreateInvite(const net::Deadline& deadline) const {
  CreatedInvite out;
  if (base::Error err = DoRequest(deadline, "POST", "/api/auth/invites", std::nullopt, &out)) {
    return err;
  }
  return std::move(out.code);
}

base::Result<std::vector<InviteInfo>> Client::ListInvites(const net::Deadline& deadline) const {
  InviteList out;
  if (base::Error err = DoRequest(deadline, "GET", "/api/auth/invites", std::nullopt, &out)) {
    return err;
  }
  return std::move(out.invites);
}

base::Result<std::vector<protocol::ICEServer>> Client::ListICEServers(
    const net::Deadline& deadline) const {
  ICEServerList out;
  if (base::Error err = DoRequest(deadline, "GET", "/api/ice-servers", std::nullopt, &out)) {
    return err;
  }
  return std::move(out.ice_servers);
}

}  // namespace api
