// The live sessions by identifier, the caps on how many there may be, and the places held for
// sessions still being built.
//
// Threads: any (the signaling thread adds, looks up and takes; the task runner and the stack's
// threads look up and remove; the pumps and the clipboard watcher count). The lock guards the
// map, the reservations and the closed mark. It is a leaf: nothing is called while it is held,
// so other parts may read the registry under their own lock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "session/peer_session.h"

namespace session {

// Each session costs a pipeline and a share of the encoder's output: a viewer that floods
// "connect" must not make the host build them without end.
inline constexpr size_t kMaxSessions = 10;
inline constexpr size_t kMaxSessionsPerViewer = 2;

class SessionRegistry {
 public:
  SessionRegistry() = default;
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // Counts a session about to be built against the caps; the error when one is reached. A
  // session that id replaces does not count. Each reservation ends with Add or Unreserve.
  base::Error Reserve(const std::string& id, const std::string& viewer);
  // The reservation is over without a session (it was never made).
  void Unreserve(const std::string& viewer);

  struct Added {
    bool kept = false;                      // false: Close has run, s is not kept
    std::shared_ptr<PeerSession> replaced;  // the session that held the id before
    bool first = false;                     // s is the only session
  };
  // Ends s's reservation and puts s in the map under its id.
  Added Add(const std::shared_ptr<PeerSession>& s);

  // Null when there is none.
  std::shared_ptr<PeerSession> Find(const std::string& id) const;
  // Removes and returns the session under id; null when there is none.
  std::shared_ptr<PeerSession> Take(const std::string& id);
  // Removes s only when the map still holds this very one (the id may have been reused).
  bool Remove(const std::shared_ptr<PeerSession>& s);

  std::vector<std::string> Ids() const;
  std::vector<std::shared_ptr<PeerSession>> All() const;
  size_t Size() const;
  bool Empty() const;

  // No session is added from now on.
  void MarkClosed();

 private:
  mutable base::Mutex mu_;
  std::map<std::string, std::shared_ptr<PeerSession>> sessions_ GUARDED_BY(mu_);
  // Sessions being built, counted against the caps until they are in the map.
  size_t creating_ GUARDED_BY(mu_) = 0;
  std::map<std::string, size_t> creating_by_viewer_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;

  void UnreserveLocked(const std::string& viewer) REQUIRES(mu_);
};

}  // namespace session
