// File-system paths from and to UTF-8 text, the form paths take everywhere else in the program.
#pragma once

#include <filesystem>
#include <string>

namespace capture {

inline std::filesystem::path pathFromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace capture
