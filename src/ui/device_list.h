// Which device list is the newest when two sources race: the lists the server pushes over the
// signaling connection after every change, and the lists fetched over REST. A fetch answers with
// the server's list at some moment between its start and its answer, so a push that arrives in
// the meantime may be newer (a PC that came back online while the request was under way). The
// server pushes every change, so dropping such a fetch's list loses nothing: the last push holds
// it. Of two fetches in flight, only the one started last counts.
//
// Threads: the application's window thread only.
#pragma once

#include <cstdint>

namespace ui {

class DeviceListFreshness {
 public:
  // A fetch starts; its result is current while FetchCurrent(token) holds.
  uint64_t FetchStarted() { return ++epoch_; }
  // A pushed list arrived: it is the newest, and every fetch under way is outdated.
  void Pushed() { ++epoch_; }
  bool FetchCurrent(uint64_t token) const { return token == epoch_; }

 private:
  uint64_t epoch_ = 0;
};

}  // namespace ui
