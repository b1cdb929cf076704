#include "host/session_workers.h"

#include <algorithm>
#include <utility>

namespace host {

SessionWorkers::~SessionWorkers() { StopAll(); }

std::shared_ptr<base::TaskRunner> SessionWorkers::WorkerFor(const std::string& id) {
  std::shared_ptr<base::TaskRunner>& w = live_[id];
  if (!w) w = std::make_shared<base::TaskRunner>();
  return w;
}

void SessionWorkers::Post(const std::string& id, std::function<void()> task) {
  std::shared_ptr<base::TaskRunner> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w = WorkerFor(id);
  }
  w->Post(std::move(task));
}

void SessionWorkers::PostLast(const std::string& id, std::function<void()> task) {
  std::shared_ptr<base::TaskRunner> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w = WorkerFor(id);
    live_.erase(id);
    ending_.push_back(w);
  }
  w->Post(std::move(task));
  // Then the worker lets itself go; the last reference may end it on its own thread, which the
  // runner allows.
  base::TaskRunner* raw = w.get();
  w->Post([this, raw] {
    std::shared_ptr<base::TaskRunner> last;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = std::find_if(ending_.begin(), ending_.end(),
                             [raw](const auto& e) { return e.get() == raw; });
      if (it == ending_.end()) return;  // StopAll has it
      last = std::move(*it);
      ending_.erase(it);
    }
  });
}

void SessionWorkers::StopAll() {
  std::map<std::string, std::shared_ptr<base::TaskRunner>> live;
  std::vector<std::shared_ptr<base::TaskRunner>> ending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    live.swap(live_);
    ending.swap(ending_);
  }
  for (auto& [id, w] : live) w->Stop();
  for (auto& w : ending) w->Stop();
}

}  // namespace host
