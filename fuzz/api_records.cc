// A server answer, as the REST client decodes it: JSON text read into the record its endpoint
// expects. The first byte picks the record. Any input either fails cleanly or gives a record
// whose written form reads back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.h"
#include "protocol/json.h"

namespace {

template <typename T>
void RoundTrip(const T& value) {
  nlohmann::ordered_json written = value;
  const std::string wire = protocol::DumpJSON(written);
  auto parsed = protocol::ParseJSON(wire);
  if (!parsed.ok()) std::abort();
  T again{};
  if (protocol::FromJSON(*parsed, again) || !(again == value)) std::abort();
}

template <typename T>
bool decode(const nlohmann::json& j, T& out) {
  return !protocol::FromJSON(j, out);
}

template <typename T>
void record(const nlohmann::json& j) {
  T v{};
  if (decode(j, v)) RoundTrip(v);
}

template <typename List, typename F>
void ListOf(const nlohmann::json& j, F items) {
  List v{};
  if (!decode(j, v)) return;
  for (const auto& item : items(v)) RoundTrip(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto j = protocol::ParseJSON(text);
  if (!j.ok()) return 0;
  switch (data[0] % 11) {
    case 0:
      record<api::User>(*j);
      break;
    case 1:
      record<api::AuthResult>(*j);
      break;
    case 2:
      record<api::AuthStatus>(*j);
      break;
    case 3:
      record<api::IssuedDevice>(*j);
      break;
    case 4:
      record<api::InviteInfo>(*j);
      break;
    case 5:
      record<api::SessionInfo>(*j);
      break;
    case 6:
      ListOf<api::DeviceList>(*j, [](const api::DeviceList& l) { return l.devices; });
      break;
    case 7:
      ListOf<api::InviteList>(*j, [](const api::InviteList& l) { return l.invites; });
      break;
    case 8:
      ListOf<api::SessionList>(*j, [](const api::SessionList& l) { return l.sessions; });
      break;
    case 9:
      ListOf<api::ICEServerList>(*j, [](const api::ICEServerList& l) { return l.ice_servers; });
      break;
    default: {
      api::CreatedInvite v;
      (void)decode(*j, v);
    }
  }
  return 0;
}
