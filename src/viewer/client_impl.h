// The viewer client's shared state and its running session, shared by the files that build the
// connection loop (client.cc), the WebRTC session (session.cc) and file sending
// (file_sender.cc). Internal to this package.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "base/task_runner.h"
#include "base/thread.h"
#include "net/websocket.h"
#include "rtc/rtc.h"
#include "viewer/audio_player.h"
#include "viewer/client.h"
#include "viewer/decoder.h"

namespace viewer {

// One running session. Handlers of its peer connection hold it weakly.
struct ActiveSession {
  std::string id;
  protocol::DeviceInfo device;
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::DataChannel> dc;       // "input"
  std::shared_ptr<rtc::DataChannel> file_dc;  // "file"; null when it could not be created
  std::unique_ptr<Decoder> dec;
  std::shared_ptr<AudioPlayer> audio;

  std::shared_ptr<std::atomic<int64_t>> frame_count = std::make_shared<std::atomic<int64_t>>(0);
  std::atomic<int64_t> loss_count{0};
  std::atomic<int64_t> last_rtt_ms{0};

  std::mutex mu;  // guards dc, file_dc, audio, closed, threads and stats
  bool closed = false;
  std::vector<base::Thread> threads;  // the track loops
  // The statistics ticks, on the client's clock; stopped (and waited for) by Close.
  std::unique_ptr<base::TaskRunner> stats;

  // Starts a loop of this session on a thread of its own; false (nothing started) once closed.
  bool Spawn(std::function<void()> loop);
  // Runs tick every interval until Close; false (nothing started) once closed or started.
  bool StartStats(base::Clock* clock, std::chrono::milliseconds interval,
                  std::function<void()> tick);
  // Idempotent: stops the statistics, closes the channels, the peer connection, the decoder and
  // the player, and joins the loops. A loop's own thread is handed to adopt instead.
  void Close(const std::function<void(base::Thread)>& adopt);
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(Callbacks c, ClientOptions o) : cb(std::move(c)), opt(std::move(o)) {}

  const Callbacks cb;
  const ClientOptions opt;

  std::mutex mu;  // guards cancel, done, loop, cfg, pending, starting, gen, sess
  std::shared_ptr<base::StopSignal> cancel;
  std::shared_ptr<base::Completion> done;
  base::Thread loop;
  config::ClientConfig cfg;
  std::optional<protocol::DeviceInfo> pending;
  // The set-up of generation gen is on the worker; whatever moves gen on clears it.
  bool starting = false;
  uint64_t gen = 0;
  std::shared_ptr<ActiveSession> sess;

  std::mutex ws_mu;  // guards ws
  std::shared_ptr<net::WebSocket> ws;

  // The delayed actions (the connect time-out, the disconnected timer) and the session closes
  // that WebRTC handlers ask for, so that no handler ever waits for its own thread; on
  // opt.clock.
  base::TaskRunner worker{opt.clock};

  std::mutex threads_mu;  // guards transfers and orphans
  struct Transfer {
    base::Thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Transfer> transfers;
  std::vector<base::Thread> orphans;  // loop threads that closed their own session

  // Connection loop (client.cc).
  void RunLoop(std::shared_ptr<base::StopSignal> stop, std::shared_ptr<base::Completion> finished,
               std::string url, std::string token);
  base::Error RunOnce(const std::shared_ptr<base::StopSignal>& stop, const std::string& url,
                      const std::string& token);
  void SetWSKeepAlive(const std::shared_ptr<net::WebSocket>& conn);
  // Acts on one signaling message; an error ends the connection.
  base::Error Dispatch(const protocol::WSMessage& m);
  base::Error WSSend(const protocol::WSMessage& m);
  void SendBye(const std::string& sid);
  void Stop();
  void Shutdown();

  // Session (session.cc).
  // On the loop: takes the pending request and hands its set-up to the worker.
  void StartWebRTC(const std::string& sid, const std::string& device_id);
  // On the worker: builds the session; it becomes the running one unless a close or disconnect
  // came meanwhile (gen moved on), then makes and sends the offer.
  void SetUpSession(const std::string& sid, const protocol::DeviceInfo& device, uint64_t g,
                    const config::ClientConfig& c);
  // Fills in the decoder, the peer connection and its channels; on a failure s holds what was
  // made so far.
  base::Error BuildSession(ActiveSession& s, const config::ClientConfig& c);
  void HandleAnswer(const std::string& sid, const std::optional<protocol::SessionDescription>& d);
  void HandleCandidate(const std::string& sid, const std::optional<rtc::ICECandidate>& c);
  // Closes the running session, if any, and ends a set-up on its way.
  void CloseActiveSession(const std::string& reason);
  // Closes s with the reason if it is still the running session.
  void CloseIfCurrent(const std::shared_ptr<ActiveSession>& s, const std::string& reason);
  // Closes s with the reason if it is still the running session; from any handler (the close
  // runs on the worker).
  void CloseSessionLater(const std::weak_ptr<ActiveSession>& s, std::string reason);
  void CloseSession(ActiveSession& s);
  void InstallHandlers(const std::shared_ptr<ActiveSession>& s);
  void ReadVideo(std::weak_ptr<ActiveSession> ws, std::shared_ptr<rtc::RemoteTrack> track);
  void ReadAudio(std::weak_ptr<ActiveSession> ws, std::shared_ptr<rtc::RemoteTrack> track);
  // One statistics tick: reports and sends what the last interval saw.
  void StatsTick(ActiveSession& s);
  std::shared_ptr<ActiveSession> current();
  void SendInput(const protocol::DCMessage& m);

  // File sending (file_sender.cc).
  void SendFile(const std::string& path);
  void NotifyFile(const std::string& text, bool is_error) const {
    if (cb.on_file_status) cb.on_file_status(text, is_error);
  }
};

// The ICE servers for a session: the server's list, else the configured STUN URL, else none.
std::vector<rtc::ICEServer> FetchICEServers(const config::ClientConfig& cfg);

// Counts sequence gaps of a track in 16-bit arithmetic and paces key-frame requests.
class SequenceWatch {
 public:
  // True when the packet does not follow the previous one (not for the first packet).
  bool Gap(uint16_t seq) {
    const bool g = have_ && static_cast<uint16_t>(last_ + 1) != seq;
    have_ = true;
    last_ = seq;
    return g;
  }

 private:
  bool have_ = false;
  uint16_t last_ = 0;
};

// Key-frame requests after sequence gaps: at most one a second, counted from the last request.
class PLIPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PLIPacer(Clock::time_point first) : last_(first) {}
  // True (and the time remembered) when a request may go out at now.
  bool Due(Clock::time_point now) {
    if (now - last_ <= std::chrono::seconds(1)) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::time_point last_;
};

// Frames per second reported for frames counted over one statistics interval (integer
// division: 59 frames in 2 s are 29 fps).
inline int FPSOf(int64_t frames, std::chrono::milliseconds interval) {
  return static_cast<int>(frames * 1000 / interval.count());
}

// The round-trip time a "pong" carrying ts gives at now (both in ms since 1970), or nothing for a
// missing, future or older than 60 s stamp.
std::optional<int64_t> RTTFromPong(int64_t ts, int64_t now);

}  // namespace viewer
