#include "input/monitors.h"

namespace input {

std::string MonitorName(int index, bool primary) {
  std::string name = "디스플레이 " + std::to_string(index + 1);
  if (primary) name += " (주 모니터)";
  return name;
}

protocol::MonitorInfo FallbackMonitor(Size primary) {
  protocol::MonitorInfo m;
  m.index = 0;
  m.name = MonitorName(0, true);
  m.width = primary.width;
  m.height = primary.height;
  m.primary = true;
  return m;
}

std::vector<protocol::MonitorInfo> BuildMonitors(std::span<const RawMonitor> raw, Size primary) {
  if (raw.empty()) return {FallbackMonitor(primary)};
  std::vector<protocol::MonitorInfo> out;
  out.reserve(raw.size());
  for (const RawMonitor& r : raw) {
    protocol::MonitorInfo m;
    m.index = static_cast<int>(out.size());
    m.name = MonitorName(m.index, r.primary);
    m.x = r.x;
    m.y = r.y;
    m.width = r.width;
    m.height = r.height;
    m.primary = r.primary;
    out.push_back(std::move(m));
  }
  return out;
}

std::pair<protocol::MonitorInfo, bool> MonitorSelection::Select(
    int index, const std::vector<protocol::MonitorInfo>& monitors) {
  if (index < 0 || index >= static_cast<int>(monitors.size())) return {{}, false};
  base::MutexLock lock(mu_);
  active_index_ = index;
  active_mon_ = monitors[index];
  return {*active_mon_, true};
}

int MonitorSelection::ActiveIndex() const {
  base::MutexLock lock(mu_);
  return active_index_;
}

std::optional<protocol::MonitorInfo> MonitorSelection::Active() const {
  base::MutexLock lock(mu_);
  return active_mon_;
}

Size MonitorSelection::ScreenSize(Size primary) const {
  base::MutexLock lock(mu_);
  if (active_mon_ && active_mon_->width > 0 && active_mon_->height > 0) {
    return {active_mon_->width, active_mon_->height};
  }
  return primary;
}

}  // namespace input
