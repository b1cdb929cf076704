#include "session/session_registry.h"

#include <utility>

#include "base/mutex.h"

namespace session {

base::Error SessionRegistry::Reserve(const std::string& id, const std::string& viewer) {
  base::MutexLock lock(mu_);
  size_t total = creating_;
  size_t mine = viewer.empty() ? 0 : creating_by_viewer_[viewer];
  for (const auto& [sid, s] : sessions_) {
    if (sid == id) continue;
    ++total;
    if (!viewer.empty() && s->viewer == viewer) ++mine;
  }
  if (total >= kMaxSessions) {
    return base::Error::New("session limit reached: " + std::to_string(kMaxSessions) +
                            " sessions on this host");
  }
  if (!viewer.empty() && mine >= kMaxSessionsPerViewer) {
    return base::Error::New("session limit reached: " + std::to_string(kMaxSessionsPerViewer) +
                            " sessions for this viewer");
  }
  ++creating_;
  if (!viewer.empty()) ++creating_by_viewer_[viewer];
  return {};
}

void SessionRegistry::Unreserve(const std::string& viewer) {
  base::MutexLock lock(mu_);
  UnreserveLocked(viewer);
}

void SessionRegistry::UnreserveLocked(const std::string& viewer) {
  --creating_;
  if (viewer.empty()) return;
  auto it = creating_by_viewer_.find(viewer);
  if (it != creating_by_viewer_.end() && --it->second == 0) creating_by_viewer_.erase(it);
}

SessionRegistry::Added SessionRegistry::Add(const std::shared_ptr<PeerSession>& s) {
  Added added;
  base::MutexLock lock(mu_);
  UnreserveLocked(s->viewer);
  // Once closed, nothing may outlive the close.
  if (closed_) return added;
  added.kept = true;
  auto [it, inserted] = sessions_.try_emplace(s->id, s);
  if (!inserted) added.replaced = std::exchange(it->second, s);
  added.first = sessions_.size() == 1;
  return added;
}

std::shared_ptr<PeerSession> SessionRegistry::Find(const std::string& id) const {
  base::MutexLock lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<PeerSession> SessionRegistry::Take(const std::string& id) {
  base::MutexLock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  std::shared_ptr<PeerSession> s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

bool SessionRegistry::Remove(const std::shared_ptr<PeerSession>& s) {
  base::MutexLock lock(mu_);
  auto it = sessions_.find(s->id);
  if (it == sessions_.end() || it->second != s) return false;
  sessions_.erase(it);
  return true;
}

std::vector<std::string> SessionRegistry::Ids() const {
  base::MutexLock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, s] : sessions_) ids.push_back(id);
  return ids;
}

std::vector<std::shared_ptr<PeerSession>> SessionRegistry::All() const {
  base::MutexLock lock(mu_);
  std::vector<std::shared_ptr<PeerSession>> all;
  for (const auto& [id, s] : sessions_) all.push_back(s);
  return all;
}

size_t SessionRegistry::Size() const {
  base::MutexLock lock(mu_);
  return sessions_.size();
}

bool SessionRegistry::Empty() const {
  base::MutexLock lock(mu_);
  return sessions_.empty();
}

void SessionRegistry::MarkClosed() {
  base::MutexLock lock(mu_);
  closed_ = true;
}

}  // namespace session
