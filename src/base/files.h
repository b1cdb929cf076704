// The program's file helpers: UTF-8 paths, folders, new temporary files and atomic replacement,
// with private permissions where the platform has modes. Paths are UTF-8 text everywhere; they
// become the platform's form (UTF-16 on Windows) only here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path (on Windows through the wide name, so that any folder works).
std::FILE* OpenFile(const std::string& path, const char* mode);

// Who may use what a helper creates, where the platform has modes: kShared is 0755 for folders
// and the process's default for files, kPrivate the user alone (0700 folders, 0600 files).
enum class Access { kShared, kPrivate };

// Creates dir and its missing parents, the parents with parent_access and dir itself with
// access; an existing folder is left as it is. Fails as "mkdir <path>: <system text>".
[[nodiscard]] Error CreateFolders(const std::string& dir, Access access,
                                  Access parent_access = Access::kShared);

// A file created new (never one that exists) in an existing folder, open for binary writing;
// the caller closes file.
struct TempFile {
  std::string path;
  std::FILE* file = nullptr;
};
// Named prefix + 16 random hex digits + suffix. Private files are private before the first byte.
// Fails as "open <path>: <system text>".
[[nodiscard]] Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                              std::string_view suffix, Access access);

// Replaces path's content with data in one step: written to a file beside it, then renamed over
// it, so a failed or interrupted write leaves the previous file whole. Fails as
// "write <path>: <system text>" (or "open <temp path>: ..." when the temporary file fails).
[[nodiscard]] Error ReplaceFile(const std::string& path, std::string_view data, Access access);

// The innermost cause of err: the system's own text of a failure these helpers report.
Error RootCause(const Error& err);

}  // namespace base
