// One thread that runs posted tasks one at a time in order. Each peer connection has one, so
// stack threads only queue work and return.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace rtc::internal {

class SerialExecutor {
 public:
  SerialExecutor();
  // Finishes and waits for the thread, or lets it end by itself when called on it.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a task; does nothing once Finish was called.
  void Post(std::function<void()> task);
  // Queues the last task; the thread ends after it. Later calls do nothing.
  void Finish(std::function<void()> last);
  // Waits until the thread has ended. Must not be called on the executor's own thread.
  void Join();
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace rtc::internal
