#include "platform/win32/syserror.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform::win32 {

std::string ErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::string SystemErrorDetail::Message() const { return ErrorText(code); }

base::Error SystemError(unsigned long code) { return base::Error::Make<SystemErrorDetail>(code); }

base::Error LastError(const std::string& step) {
  const unsigned long code = GetLastError();
  return step.empty() ? SystemError(code) : base::Error::Wrap(step, SystemError(code));
}

}  // namespace platform::win32
