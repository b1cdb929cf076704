#include "platform/display_loss.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "base/mutex.h"

namespace platform {
namespace {

base::Mutex g_mu;
std::function<void(const std::string&)> g_handler GUARDED_BY(g_mu);
std::optional<std::string> g_lost GUARDED_BY(g_mu);

}  // namespace

void OnDisplayLost(std::function<void(const std::string& detail)> handler) {
  std::optional<std::string> lost;
  {
    base::MutexLock lock(g_mu);
    g_handler = handler;
    lost = g_lost;
  }
  if (lost && handler) handler(*lost);
}

void ReportDisplayLost(const std::string& detail) {
  std::function<void(const std::string&)> handler;
  {
    base::MutexLock lock(g_mu);
    if (g_lost) return;
    g_lost = detail;
    handler = g_handler;
  }
  if (handler) {
    handler(detail);
  } else {
    base::LogWarn("display lost", {{"err", detail}});
  }
}

}  // namespace platform
