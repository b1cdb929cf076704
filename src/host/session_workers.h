// Each session's signaling work runs in arrival order on a worker of that session's own, so a
// slow step of one session (the ICE-server request, building its pipeline) holds up neither the
// signaling read loop nor the other sessions. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/task_runner.h"

namespace host {

class SessionWorkers {
 public:
  SessionWorkers() = default;
  // Stops every worker (see StopAll).
  ~SessionWorkers();
  SessionWorkers(const SessionWorkers&) = delete;
  SessionWorkers& operator=(const SessionWorkers&) = delete;

  // Queues a task behind the session's earlier ones.
  void Post(const std::string& id, std::function<void()> task);
  // Queues the session's last task; its worker ends once the task has run.
  void PostLast(const std::string& id, std::function<void()> task);
  // Waits for the running tasks, drops the queued ones and ends every worker. Must not be
  // called from a task.
  void StopAll();

 private:
  std::shared_ptr<base::TaskRunner> WorkerFor(const std::string& id);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<base::TaskRunner>> live_;
  // Workers after their session's last task was queued, until it has run.
  std::vector<std::shared_ptr<base::TaskRunner>> ending_;
};

}  // namespace host
