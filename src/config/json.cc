#include "config/json.h"

#include "protocol/json.h"

namespace config {
namespace {

using protocol::Field;
using protocol::Put;

constexpr auto kICEServerFields = std::make_tuple(
    Field("urls", &ICEServer::urls), Field("username", &ICEServer::username, Put::kOmitEmpty),
    Field("credential", &ICEServer::credential, Put::kOmitEmpty));

}  // namespace

void to_json(nlohmann::ordered_json& j, const ICEServer& v) {
  protocol::WriteFields(j, v, kICEServerFields);
}

void from_json(const nlohmann::json& j, ICEServer& v) {
  protocol::ReadFields(j, v, "ICEServer", kICEServerFields);
}

}  // namespace config
