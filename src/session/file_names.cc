#include "session/file_names.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/program.h"

namespace session {
namespace {

// One decoded character: its code point (U+FFFD for a malformed sequence) and the bytes it took.
struct Decoded {
  char32_t cp;
  size_t len;
};

Decoded DecodeUtf8(std::string_view s, size_t i) {
  const base::Utf8Rune r = base::DecodeUtf8(s, i);
  return {r.rune < 0 ? base::kReplacementCharacter : static_cast<char32_t>(r.rune),
          static_cast<size_t>(r.length)};
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200a;
  }
}

// Characters that show nothing yet change what a name looks like: controls (C0, DEL, C1), the
// format characters (bidirectional embeddings, overrides and isolates, which can make
// "txt.exe" read as "exe.txt"; zero-width characters, the byte-order mark, soft hyphen,
// invisible operators, tags) and the line and paragraph separators.
bool IsInvisible(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
      {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
      {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const Range& r : kRanges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// Trims white space at both ends of valid UTF-8 text.
std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = DecodeUtf8(s, begin);
    if (!IsSpace(d.cp)) break;
    begin += d.len;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const Decoded d = DecodeUtf8(s, i);
    i += d.len;
    if (!IsSpace(d.cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// The last element under both Windows and POSIX rules, after backslashes became slashes.
std::string_view LastElement(std::string_view s) {
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s.remove_prefix(2);
  }
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const size_t slash = s.rfind('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  return s;
}

bool IsUnusable(const std::string& s) { return s.empty() || s == "." || s == ".."; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices on Windows whatever extension follows.
bool IsReservedDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = Upper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view r : kPlain) {
    if (base == r) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '0' && base[3] <= '9';
}

// Long names fail on every file system; keep the extension when it is short.
std::string LimitLength(const std::string& name) {
  if (name.size() <= kMaxFileNameBytes) return name;
  StemExt parts = SplitExtension(name);
  if (parts.ext.size() > 32) return std::string(base::Utf8Prefix(name, kMaxFileNameBytes));
  return std::string(base::Utf8Prefix(parts.stem, kMaxFileNameBytes - parts.ext.size())) +
         parts.ext;
}

bool IsTaken(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(p, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != std::filesystem::file_type::not_found;
}

std::string RandomDecimal() {
  base::Result<std::string> bytes = base::RandomBytes(4);
  uint32_t v = 0;
  if (bytes.ok()) {
    for (char c : *bytes) v = (v << 8) | static_cast<unsigned char>(c);
  } else {
    v = static_cast<uint32_t>(std::rand());
  }
  return std::to_string(v);
}

}  // namespace

std::string DefaultDownloadDir() {
  return DefaultDownloadDir([](const char* name) { return platform::Getenv(name); });
}

std::string DefaultDownloadDir(const EnvLookup& env) {
#if !defined(CORVANE_PLATFORM_WIN32)
  const std::string xdg = env("XDG_DOWNLOAD_DIR");
  if (!xdg.empty() && xdg[0] == '/') return base::Utf8FromPath(base::PathFromUtf8(xdg) / "corvane");
#else
  (void)env;
#endif
  base::Result<std::string> home = platform::UserHomeDir();
  if (home.ok() && !home->empty()) {
    return base::Utf8FromPath(base::PathFromUtf8(*home) / "Downloads" / "corvane");
  }
  return base::Utf8FromPath(base::PathFromUtf8(platform::TempDir()) / "corvane-downloads");
}

std::string SanitizeFileName(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string out;
  {
    // Malformed UTF-8 is replaced first: paths are converted to the platform's form later.
    // Invisible characters go before anything looks at the name.
    std::string valid;
    for (size_t i = 0; i < s.size();) {
      const Decoded d = DecodeUtf8(s, i);
      if (d.cp == 0xfffd && d.len == 1) {
        base::AppendUtf8(valid, d.cp);
      } else if (!IsInvisible(d.cp)) {
        valid.append(s, i, d.len);
      }
      i += d.len;
    }
    out = TrimSpace(LastElement(valid));
  }
  if (IsUnusable(out)) return std::string(kFallbackFileName);

  std::string cleaned;
  for (char c : out) {
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        cleaned += '_';
        break;
      default:
        if (static_cast<unsigned char>(c) >= 32) cleaned += c;
    }
  }
  // Windows drops trailing dots and spaces, so "a.txt." and "..\x01" would name something else.
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  cleaned = TrimSpace(cleaned);
  if (IsUnusable(cleaned)) return std::string(kFallbackFileName);
  if (IsReservedDeviceName(cleaned)) cleaned = "_" + cleaned;
  return LimitLength(cleaned);
}

StemExt SplitExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string UniqueDestPath(const std::string& dir, const std::string& name) {
  const std::filesystem::path folder = base::PathFromUtf8(dir);
  const std::filesystem::path first = folder / base::PathFromUtf8(name);
  if (!IsTaken(first)) return base::Utf8FromPath(first);
  const StemExt parts = SplitExtension(name);
  for (int n = 1; n <= 999; ++n) {
    const std::filesystem::path p =
        folder / base::PathFromUtf8(parts.stem + " (" + std::to_string(n) + ")" + parts.ext);
    if (!IsTaken(p)) return base::Utf8FromPath(p);
  }
  // Never an existing file: a rename onto it would replace a file saved earlier.
  std::filesystem::path p;
  for (int attempt = 0; attempt < 100; ++attempt) {
    p = folder / base::PathFromUtf8(parts.stem + "-" + RandomDecimal() + parts.ext);
    if (!IsTaken(p)) break;
  }
  return base::Utf8FromPath(p);
}

}  // namespace session
