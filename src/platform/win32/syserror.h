// Win32 error codes as error values: the text is the system's message for the code, and the
// code itself stays reachable with Error::As<SystemErrorDetail>.
#pragma once

#include <string>

#include "base/error.h"

namespace platform::win32 {

struct SystemErrorDetail : base::ErrorDetail {
  explicit SystemErrorDetail(unsigned long c) : code(c) {}
  std::string Message() const override;
  unsigned long code;
};

// The system's message for a code, without the trailing line break; "Windows error N" when the
// system has none.
std::string ErrorText(unsigned long code);
base::Error SystemError(unsigned long code);
// GetLastError() as an error, wrapped in step when step is not empty.
base::Error LastError(const std::string& step = "");

}  // namespace platform::win32
