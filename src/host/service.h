// The host signaling service: keeps one WebSocket connection to the signaling server, registers
// this PC on it as a device, hands the session messages to the session manager and reconnects
// after every loss. While it runs it owns the input injector, the screen encoder, the audio
// capturer and the session manager.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread.h"
#include "config/client_config.h"
#include "host/parts.h"
#include "net/websocket.h"

namespace host {

// The server rejected the device credentials ("device credentials rejected").
inline constexpr base::Sentinel kCredentialsRejected{"device credentials rejected"};
// Another host instance registered the same device ("replaced by another host instance").
inline constexpr base::Sentinel kReplaced{"replaced by another host instance"};

// Status texts reported through on_status.
inline constexpr char kStatusReconnecting[] = "재연결 중...";
inline constexpr char kStatusUnauthorized[] = "기기 인증 만료됨";
inline constexpr char kStatusReplaced[] = "다른 인스턴스에서 호스트 실행 중";

// Settings of the service that tests change; the defaults are the product's.
struct ServiceOptions {
  Parts parts = DefaultParts();
  // A read fails this long after the last ping (or the connection's opening).
  std::chrono::milliseconds read_deadline{70000};
  // The pause before a new connection after a loss.
  std::chrono::milliseconds retry_delay{3000};
  // The clock of the retry delay; none: the real clock. Outlives the service.
  base::Clock* clock = nullptr;
  // The limit of the opening handshake.
  std::chrono::milliseconds handshake_timeout{45000};
  // Where the host name comes from.
  std::function<base::Result<std::string>()> hostname;
};

class Service {
 public:
  Service();
  explicit Service(ServiceOptions options);
  // Stops a running instance.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stops any running instance, builds the injector, encoder, audio capturer and session
  // manager and starts the service loop in the background; returns before any connection.
  base::Error Start(const config::ClientConfig& cfg);
  // Stops the running instance and returns once it has completely finished. Safe to call any
  // number of times. Called from on_status or on_unauth (on the service's own task) it only asks
  // the instance to stop: the task ends by itself after the report returns, and never touches
  // this object again, so the owner may even destroy the service from there.
  void Stop();

  // Set by the owner before Start (each instance keeps the ones set when it started); called on
  // the service's background task.
  std::function<void(bool online, const std::string& text)> on_status;
  std::function<void()> on_unauth;

  struct instance;

 private:
  // The instance's task; it uses only the instance, never the service.
  static void Run(std::shared_ptr<instance> inst);
  static base::Error RunOnce(instance& inst, int width, int height);
  // Stops one instance taken out of the fields and waits for it, outside the lock.
  static void Finish(std::function<void()> stop_fn, std::shared_ptr<base::Completion> finished,
                     base::Thread loop);

  const ServiceOptions options_;

  std::mutex mu_;
  std::function<void()> cancel_;
  std::shared_ptr<base::Completion> done_;
  base::Thread loop_;  // joined by Stop once done has fired
};

}  // namespace host
