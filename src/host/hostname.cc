#include "host/hostname.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/system/error_code.hpp>

namespace host {

base::Result<std::string> SystemHostname() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  if (ec) return base::Error::Wrap("host name", base::Error::New(ec.message()));
  return name;
}

std::string HostnameOr(const base::Result<std::string>& name) {
  if (!name.ok() || !name.has_value() || name.value().empty()) return kFallbackHostname;
  return name.value();
}

std::string Hostname() { return HostnameOr(SystemHostname()); }

}  // namespace host
