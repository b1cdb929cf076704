#include "input/monitors.h"

namespace input {

std::string MonitorName(int index, bool primary) {
  std::string name = "디스플레이 " + std::to_string(index + 1);
  if (primary) name += " (주 모니터)";
  return name;
}

protocol::MonitorInfo FallbackMonitor(Size primary) {
  protocol::MonitorInfo m;
  m.Index = 0;
  m.Name = MonitorName(0, true);
  m.W = primary.width;
  m.H = primary.height;
  m.Primary = true;
  return m;
}

std::vector<protocol::MonitorInfo> BuildMonitors(std::span<const RawMonitor> raw, Size primary) {
  if (raw.empty()) return {FallbackMonitor(primary)};
  std::vector<protocol::MonitorInfo> out;
  out.reserve(raw.size());
  for (const RawMonitor& r : raw) {
    protocol::MonitorInfo m;
    m.Index = static_cast<int>(out.size());
    m.Name = MonitorName(m.Index, r.Primary);
    m.X = r.X;
    m.Y = r.Y;
    m.W = r.W;
    m.H = r.H;
    m.Primary = r.Primary;
    out.push_back(std::move(m));
  }
  return out;
}

std::pair<protocol::MonitorInfo, bool> MonitorSelection::Select(
    int index, const std::vector<protocol::MonitorInfo>& monitors) {
  if (index < 0 || index >= static_cast<int>(monitors.size())) return {{}, false};
  std::lock_guard lock(mu_);
  activeIndex_ = index;
  activeMon_ = monitors[index];
  return {*activeMon_, true};
}

int MonitorSelection::ActiveIndex() const {
  std::lock_guard lock(mu_);
  return activeIndex_;
}

std::optional<protocol::MonitorInfo> MonitorSelection::Active() const {
  std::lock_guard lock(mu_);
  return activeMon_;
}

Size MonitorSelection::ScreenSize(Size primary) const {
  std::lock_guard lock(mu_);
  if (activeMon_ && activeMon_->W > 0 && activeMon_->H > 0) {
    return {activeMon_->W, activeMon_->H};
  }
  return primary;
}

}  // namespace input
