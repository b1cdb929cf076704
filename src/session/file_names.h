// Where received files go and under which name: viewer-supplied names are reduced to one safe
// element of the download folder and never name anything outside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace session {

// The name used when the given one is unusable.
inline constexpr std::string_view kFallbackFileName = "received-file";

// Looks an environment variable up; empty when unset.
using EnvLookup = std::function<std::string(const char*)>;

// <home>/Downloads/corvane; on Linux <$XDG_DOWNLOAD_DIR>/corvane when that is an absolute path.
// Without a home folder: <temp>/corvane-downloads.
std::string DefaultDownloadDir();
std::string DefaultDownloadDir(const EnvLookup& env);

// The last path element of name (either slash separates, a drive prefix is dropped), trimmed,
// with the characters Windows refuses in names replaced by "_" and control characters removed.
// Never empty, never "." or "..", never a reserved device name, at most kMaxFileNameBytes long.
std::string SanitizeFileName(std::string_view name);
inline constexpr size_t kMaxFileNameBytes = 200;

// name split at its last dot: ("report", ".pdf"); ("", ".bashrc"); ("README", "").
struct StemExt {
  std::string stem;
  std::string ext;
};
StemExt SplitExtension(const std::string& name);

// dir/name when nothing of that name exists, else dir/"stem (n)ext" for the first free n of
// 1..999, else a name with a random number that is free. UTF-8 paths.
std::string UniqueDestPath(const std::string& dir, const std::string& name);

}  // namespace session
