// What one viewer holds down on the host: the keys (by their canonical names) and the mouse
// buttons it pressed and has not released, in the order pressed, so that however its session
// ends the host lets go of them and the host's user is not left with a held Alt or button.
//
// Threads: any; the lock is a leaf and nothing is called under it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"

namespace session {

class HeldInput {
 public:
  struct Held {
    std::vector<std::string> keys;  // oldest press first
    std::vector<int> buttons;
  };

  // A key-down; a key pressed again (auto-repeat) keeps its first place.
  void PressKey(std::string_view code);
  void ReleaseKey(std::string_view code);
  void PressButton(int button);
  void ReleaseButton(int button);

  bool HoldsKey(std::string_view code) const;
  bool HoldsButton(int button) const;
  // Empties the record and returns what it held.
  Held TakeAll();

 private:
  mutable base::Mutex mu_;
  Held held_ GUARDED_BY(mu_);
};

}  // namespace session
