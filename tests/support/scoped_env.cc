/*
 * Saves a variable's state on construction and restores it on destruction, keeping unset apart
 * from set through an empty old_. The environment belongs to the whole process, so guards on one
 * name must end in reverse order.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace test_support {

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  // Copies the text, since a later change to the environment may invalidate the pointer.
  if (const char* old = std::getenv(name)) old_ = old;
}

// Delegating first saves the old value before it is overwritten.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) {
  SetEnv(name, value);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
  if (value != nullptr) {
    SetEnv(name, value);
  } else {
    UnsetEnv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    SetEnv(name_.c_str(), *old_);
  } else {
    UnsetEnv(name_.c_str());
  }
}

}  // namespace test_support
