// One viewer's session: its peer connection and what the signaling and the channels have left
// on it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "rtc/rtc.h"
#include "session/file_receiver.h"
#include "session/held_input.h"
#include "session/quality_gate.h"
#include "session/text_budget.h"

namespace session {

// Shared by the registry, the stack's callbacks (weakly) and the tasks that end it. The lock is
// a leaf: nothing is called while it is held.
struct PeerSession {
  std::string id;
  std::string viewer;  // the viewer connection the server named; empty when it named none
  std::shared_ptr<rtc::PeerConnection> pc;
  HeldInput held;            // what the viewer pressed on the host; let go of when the session ends
  TextBudget text_budget;    // what of its "tx" text is typed
  QualityGate quality_gate;  // when its "qual" choices reach the encoder

  std::mutex mu;  // guards the fields below
  std::shared_ptr<rtc::DataChannel> dc;
  std::shared_ptr<FileReceiver> file_recv;
  // The host's own candidates wait until the answer has gone out: a viewer rejects a candidate
  // that comes before the description it belongs to.
  bool answer_sent = false;
  std::vector<protocol::ICECandidate> local_pending;
  bool saw_pli = false;  // the viewer has asked for a picture at least once
  std::optional<std::chrono::steady_clock::time_point> connected_at;  // first "connected"
};

}  // namespace session
