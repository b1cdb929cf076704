// Environment variables changed for one test and put back afterwards.
#pragma once

#include <optional>
#include <string>

namespace test_support {

void SetEnv(const char* name, const std::string& value);
// On Windows an empty value is the same as none.
void UnsetEnv(const char* name);

// Remembers a variable and puts it back as it was when the guard ends; the two-argument forms
// also set it for the guard's life (a null value removes it).
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name);
  ScopedEnv(const char* name, const std::string& value);
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
