// The viewers' control channel ("input"): pointer, keys and text to the injector, the viewer's
// clipboard to the host, monitor selection, pings, quality and audio choices; messages to every
// viewer; and the watcher that keeps the host clipboard in step with the viewers.
//
// Threads: HandleInput runs on the stack's thread of the channel that received the message;
// SendMonitors on the stack's threads as a channel opens; held-back quality choices on the
// manager's task runner; the watcher on a thread of its own,
// started by StartClipboardWatcher and joined in Join. The lock guards the last clipboard text
// seen on either side, and nothing is called under it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/sync.h"
#include "base/task_runner.h"
#include "base/thread.h"
#include "clipboard/clipboard.h"
#include "input/injector.h"
#include "protocol/messages.h"
#include "rtc/rtc.h"
#include "session/media_pump.h"
#include "session/peer_session.h"
#include "session/session_registry.h"
#include "session/text_budget.h"

namespace session {

inline constexpr std::chrono::milliseconds kClipboardPollInterval{750};

class ControlChannel {
 public:
  // clipboard: the host clipboard; none (or a null backend) leaves it alone. sessions and media
  // outlive the channel; tasks (which runs the quality choices a session's gate held back, on
  // its clock) stops before media goes.
  // now: the clock of the text budgets; none is the steady clock.
  ControlChannel(std::shared_ptr<input::Injector> inj,
                 std::function<clipboard::Backend*()> clipboard, const SessionRegistry& sessions,
                 MediaPump& media, base::TaskRunner& tasks,
                 std::function<std::chrono::steady_clock::time_point()> now = nullptr);
  // Stops and joins the watcher when it still runs.
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // One message from session s's control channel; what is not a control message is dropped.
  void HandleInput(const std::shared_ptr<PeerSession>& s, std::string_view raw);
  // Lets go of every key and button session s still holds, but those another session holds too.
  // Called once the session can send nothing more (its peer connection closed).
  void ReleaseHeld(PeerSession& s);
  // The host's monitors and the active one, to one viewer; nothing without monitor control.
  void SendMonitors(const std::shared_ptr<rtc::DataChannel>& dc);
  // To every session whose control channel is open.
  void Broadcast(const protocol::DCMessage& msg);

  // The clipboard watcher: while a session is live, a change of the host clipboard goes to every
  // viewer. Once; Stop ends its sleeps, Join waits for it.
  void StartClipboardWatcher();
  void Stop();
  void Join();

 private:
  void ClipboardLoop();
  void SetClipboard(const std::string& text);
  void SelectMonitor(int index);
  void Ping(const std::shared_ptr<PeerSession>& s, int64_t ts);
  void Type(const std::shared_ptr<PeerSession>& s, const std::string& text);
  void Quality(const std::shared_ptr<PeerSession>& s, const protocol::DCMessage& m);

  const std::shared_ptr<input::Injector> inj_;
  input::MonitorController* const monitors_;  // the injector's optional faces
  input::TextInjector* const typer_;
  const std::function<clipboard::Backend*()> clipboard_;
  const SessionRegistry& sessions_;
  MediaPump& media_;
  base::TaskRunner& tasks_;
  const std::function<std::chrono::steady_clock::time_point()> now_;
  TextBudget orphan_budget_;  // for text that comes with no session
  base::StopSignal done_;     // ends the watcher's sleeps

  std::mutex mu_;  // guards the field below
  // Stored before the viewer's text is written, so the watcher does not send it back.
  std::string last_clip_;

  base::Thread watcher_;
};

}  // namespace session
