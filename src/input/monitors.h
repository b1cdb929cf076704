// The host's monitor list as the viewer sees it, and the choice of the monitor it controls.
// Platform injectors hand over the rectangles in the system's enumeration order; the naming,
// the fallback entry and the selection rules are the same everywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "input/geometry.h"
#include "protocol/messages.h"

namespace input {

// One monitor as the platform reports it: its whole rectangle (not the work area).
struct RawMonitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// "디스플레이 N" with N = index + 1, followed by " (주 모니터)" for the primary monitor.
std::string MonitorName(int index, bool primary);

// The single entry used when the platform lists no monitor: index 0, the primary size at 0, 0.
protocol::MonitorInfo FallbackMonitor(Size primary);

// Numbers and names the monitors in the order given; an empty list gives the fallback entry.
std::vector<protocol::MonitorInfo> BuildMonitors(std::span<const RawMonitor> raw, Size primary);

// The monitor the viewer controls: none at first (index 0), then the last one chosen.
// Thread-safe; the chosen rectangle is kept as it was when chosen.
class MonitorSelection {
 public:
  // Picks monitors[index]. An index outside the list returns an empty record and false and
  // changes nothing.
  std::pair<protocol::MonitorInfo, bool> Select(int index,
                                                const std::vector<protocol::MonitorInfo>& monitors);
  // The index chosen last; 0 until a choice succeeded.
  int ActiveIndex() const;
  // The monitor chosen last, or nothing.
  std::optional<protocol::MonitorInfo> Active() const;
  // The active monitor's size when it has one of positive width and height, else primary.
  Size ScreenSize(Size primary) const;

 private:
  mutable base::Mutex mu_;
  int active_index_ GUARDED_BY(mu_) = 0;
  std::optional<protocol::MonitorInfo> active_mon_ GUARDED_BY(mu_);
};

}  // namespace input
