// The client of the server's REST API under /api/: a base URL, a bearer token and one generic
// request operation, with a thin method per endpoint.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "api/records.h"
#include "base/error.h"
#include "base/result.h"
#include "net/http_client.h"
#include "protocol/json.h"

namespace api {

// The transport's own limit for every request.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{10000};
// Answers are read up to this many bytes; the rest is cut off.
inline constexpr std::size_t kMaxResponseBytes = 1 << 20;
// The deadlines the callers give their requests.
inline constexpr std::chrono::seconds kDeadlineShort{5};  // most dashboard calls, status check
inline constexpr std::chrono::seconds kDeadlineLong{10};  // one sign-in attempt; device creation
inline constexpr std::chrono::seconds kDeadlineICE{3};    // ICE server lists
// The connection history is asked for in pages of this size.
inline constexpr int kDefaultSessionLimit = 50;

// Holds no lock: the fields are set once when built; only Setup, Login and Register (which store
// the new session token) and Logout (which clears it) write token. Copies are independent.
class Client {
 public:
  // A client for a REST base URL such as "https://host:8443"; trailing "/" are removed.
  static Client FromBaseURL(std::string_view base_url, std::string token);
  // A client for a server address as configured or typed: its REST base URL, see
  // config::NormalizeServerURL, whose error comes back unchanged.
  static base::Result<Client> FromServerURL(std::string_view server_url, std::string token);

  // One request: the path (starting with "/", query included) is appended to base_url as it
  // stands; body, when given, is sent as JSON. A 2xx answer with a non-empty body is decoded into
  // result when given; 204 and empty bodies leave result untouched. A non-2xx answer is an
  // api::Error; transport failures (deadline and cancel included) come back as they are.
  base::Error DoRequest(const net::Deadline& deadline, std::string_view method,
                        std::string_view path,
                        const std::optional<nlohmann::ordered_json>& body = std::nullopt) const {
    return Send(deadline, method, path, body, nullptr);
  }
  template <typename T>
  base::Error DoRequest(const net::Deadline& deadline, std::string_view method,
                        std::string_view path, const std::optional<nlohmann::ordered_json>& body,
                        T* result) const {
    if (result == nullptr) return Send(deadline, method, path, body, nullptr);
    return Send(deadline, method, path, body,
                [result](const nlohmann::json& j) { return protocol::FromJSON(j, *result); });
  }

  // POST /api/auth/setup, /api/auth/login, /api/auth/register; on success the returned session
  // token becomes this client's token.
  base::Result<AuthResult> Setup(const net::Deadline& deadline, std::string_view username,
                                 std::string_view password);
  base::Result<AuthResult> Login(const net::Deadline& deadline, std::string_view username,
                                 std::string_view password);
  base::Result<AuthResult> Register(const net::Deadline& deadline, std::string_view username,
                                    std::string_view password, std::string_view invite_code);
  // POST /api/auth/logout. The token is cleared whatever the outcome.
  base::Error Logout(const net::Deadline& deadline);

  base::Result<IssuedDevice> CreateDevice(const net::Deadline& deadline,
                                          std::string_view name) const;
  base::Error DeleteDevice(const net::Deadline& deadline, std::string_view id) const;
  // POST /api/devices/{id}/name; only where the server lists kFeatureDeviceRename.
  base::Error RenameDevice(const net::Deadline& deadline, std::string_view id,
                           std::string_view name) const;
  base::Result<IssuedDevice> RotateDeviceToken(const net::Deadline& deadline,
                                               std::string_view id) const;
  base::Error DeleteInvite(const net::Deadline& deadline, std::string_view code_hash) const;
  // GET /api/sessions?limit=n; a limit of 0 or less asks for kDefaultSessionLimit.
  base::Result<std::vector<SessionInfo>> ListSessions(const net::Deadline& deadline,
                                                      int limit) const;

  // The endpoints the callers otherwise reach through DoRequest.
  base::Result<AuthStatus> GetAuthStatus(const net::Deadline& deadline) const;
  base::Result<std::vector<protocol::DeviceInfo>> ListDevices(const net::Deadline& deadline) const;
  // POST /api/auth/invites: the plain invite code.
  base::Result<std::string> CreateInvite(const net::Deadline& deadline) const;
  base::Result<std::vector<InviteInfo>> ListInvites(const net::Deadline& deadline) const;
  base::Result<std::vector<protocol::ICEServer>> ListICEServers(
      const net::Deadline& deadline) const;

  std::string base_url;  // scheme and host, no trailing "/"
  std::string token;     // bearer token; empty sends no Authorization header
  net::HttpClient http{kRequestTimeLimit};

 private:
  using Decoder = std::function<base::Error(const nlohmann::json&)>;
  base::Error Send(const net::Deadline& deadline, std::string_view method, std::string_view path,
                   const std::optional<nlohmann::ordered_json>& body, const Decoder& decode) const;
  base::Result<AuthResult> Authenticate(const net::Deadline& deadline, std::string_view path,
                                        nlohmann::ordered_json body);
};

}  // namespace api
