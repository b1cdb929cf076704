#include "config/json.h"

#include "protocol/json.h"

namespace config {

void to_json(nlohmann::ordered_json& j, const ICEServer& v) {
  j = nlohmann::ordered_json::object();
  j["urls"] = v.URLs;
  protocol::PutOmitEmpty(j, "username", v.Username);
  protocol::PutOmitEmpty(j, "credential", v.Credential);
}

void from_json(const nlohmann::json& j, ICEServer& v) {
  protocol::ObjectReader r(j, "ICEServer");
  r.List("urls", v.URLs);
  r.String("username", v.Username);
  r.String("credential", v.Credential);
  r.ThrowIfFailed();
}

}  // namespace config
