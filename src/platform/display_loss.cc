#include "platform/display_loss.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/log.h"

namespace platform {
namespace {

std::mutex g_mu;  // guards the two below
std::function<void(const std::string&)> g_handler;
std::optional<std::string> g_lost;

}  // namespace

void OnDisplayLost(std::function<void(const std::string& detail)> handler) {
  std::optional<std::string> lost;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_handler = handler;
    lost = g_lost;
  }
  if (lost && handler) handler(*lost);
}

void ReportDisplayLost(const std::string& detail) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(g_mu);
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
