// The process-wide registry of SCTP association ids: the stack's SCTP decoder takes 16 bits.
#include "rtc/internal/association_ids.h"

#include <mutex>
#include <set>

namespace rtc::internal {

namespace {

std::mutex g_association_ids_mu;
std::set<guint> g_association_ids;
guint g_next_association_id = 1;

}  // namespace

guint AcquireAssociationId() {
  std::lock_guard<std::mutex> lock(g_association_ids_mu);
  for (;;) {
    const guint id = g_next_association_id;
    g_next_association_id = id == G_MAXUINT16 ? 1 : id + 1;
    if (g_association_ids.insert(id).second) return id;
  }
}

void ReleaseAssociationId(guint id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(g_association_ids_mu);
  g_association_ids.erase(id);
}

}  // namespace rtc::internal
