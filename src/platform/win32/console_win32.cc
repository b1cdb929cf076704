#include <windows.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

bool Usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return Usable(h) && GetConsoleMode(h, &mode);
}

}  // namespace

StderrKind AttachStderr() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (Usable(err)) return IsConsole(err) ? StderrKind::kConsole : StderrKind::kStream;
  // A GUI program: the console of the process that started it, if any (already attached, the
  // call fails with ERROR_ACCESS_DENIED).
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
    return StderrKind::kNone;
  }
  const HANDLE out =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return StderrKind::kNone;
  SetStdHandle(STD_ERROR_HANDLE, out);
  // The C runtime's streams as well, for what other libraries print.
  (void)_wfreopen(L"CONOUT$", L"w", stderr);
  if (!Usable(GetStdHandle(STD_OUTPUT_HANDLE))) {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    (void)_wfreopen(L"CONOUT$", L"w", stdout);
  }
  return StderrKind::kConsole;
}

void WriteStderr(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!IsConsole(err)) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  std::fflush(stderr);  // what the C runtime holds comes first
  const std::wstring wide = win32::Widen(text);
  // Older consoles refuse large writes: in pieces.
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < wide.size();) {
    size_t n = wide.size() - at < kPiece ? wide.size() - at : kPiece;
    // A surrogate pair stays in one piece.
    if (n < wide.size() - at && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] < 0xDC00) --n;
    DWORD written = 0;
    if (!WriteConsoleW(err, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0) {
      return;
    }
    at += written;
  }
}

std::optional<std::string> ReadStdinLine() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!Usable(in) || !GetConsoleMode(in, &mode)) {
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // A console in line mode hands over a whole line, CR LF included, once Enter is pressed.
  std::wstring line;
  for (;;) {
    wchar_t buf[256];
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, 256, &n, nullptr) || n == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(buf, n);
    if (const size_t lf = line.find(L'\n'); lf != std::wstring::npos) {
      line.resize(lf);
      break;
    }
  }
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return win32::Narrow(line);
}

void ShowErrorDialog(std::string_view title, std::string_view text) {
  const std::optional<std::wstring> wide_title = win32::WidenNoNul(title);
  const std::optional<std::wstring> wide_text = win32::WidenNoNul(text);
  MessageBoxW(nullptr, wide_text ? wide_text->c_str() : L"", wide_title ? wide_title->c_str() : L"",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace platform
