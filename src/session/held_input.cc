#include "session/held_input.h"

#include <algorithm>
#include <utility>

#include "base/mutex.h"
#include "input/keys.h"

namespace session {
namespace {

template <typename T, typename U>
bool Contains(const std::vector<T>& v, const U& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

template <typename T, typename U>
void Erase(std::vector<T>& v, const U& x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

void HeldInput::PressKey(std::string_view code) {
  std::string name = input::CanonicalCode(code);
  base::MutexLock lock(mu_);
  if (!Contains(held_.keys, name)) held_.keys.push_back(std::move(name));
}

void HeldInput::ReleaseKey(std::string_view code) {
  const std::string name = input::CanonicalCode(code);
  base::MutexLock lock(mu_);
  Erase(held_.keys, name);
}

void HeldInput::PressButton(int button) {
  base::MutexLock lock(mu_);
  if (!Contains(held_.buttons, button)) held_.buttons.push_back(button);
}

void HeldInput::ReleaseButton(int button) {
  base::MutexLock lock(mu_);
  Erase(held_.buttons, button);
}

bool HeldInput::HoldsKey(std::string_view code) const {
  const std::string name = input::CanonicalCode(code);
  base::MutexLock lock(mu_);
  return Contains(held_.keys, name);
}

bool HeldInput::HoldsButton(int button) const {
  base::MutexLock lock(mu_);
  return Contains(held_.buttons, button);
}

HeldInput::Held HeldInput::TakeAll() {
  base::MutexLock lock(mu_);
  return std::exchange(held_, Held{});
}

}  // namespace session
