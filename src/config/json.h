// nlohmann/json adapters for ICEServer, so the REST client reads the server's ICE server lists
// with the same rules as every other record (see protocol/json.h).
#pragma once

#include <nlohmann/json.hpp>

#include "config/client_config.h"

namespace config {

void to_json(nlohmann::ordered_json& j, const ICEServer& v);
// Throws protocol::DecodeError when a value does not fit.
void from_json(const nlohmann::json& j, ICEServer& v);

}  // namespace config
