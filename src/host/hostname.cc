#include "host/hostname.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/system/error_code.hpp>

namespace host {

base::Result<std::string> systemHostname() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  if (ec) return base::Error::Wrap("host name", base::Error::New(ec.message()));
  return name;
}

std::string hostnameOr(const base::Result<std::string>& name) {
  if (!name.ok() || !name.has_value() || name.value().empty()) return kFallbackHostname;
  return name.value();
}

std::string Hostname() { return hostnameOr(systemHostname()); }

}  // namespace host
