// Making the process DPI aware, so that sizes and positions are physical pixels. The newer
// user32 functions are looked up by name: older Windows versions lack them.
#pragma once

namespace platform::win32 {

// The injector's form: SetProcessDpiAwarenessContext(per-monitor v2) when it exists, else
// SetProcessDPIAware when that exists; results ignored.
void EnableDPIAware();

// The windows' form: per-monitor v2 when that call exists and succeeds; otherwise (missing, or
// refused) SetProcessDPIAware when it exists.
void EnableProcessDPIAware();

// What the two use, for tests: which of the calls exist in this system's user32.
struct DpiFunctions {
  bool has_context_call = false;  // SetProcessDpiAwarenessContext
  bool has_legacy_call = false;   // SetProcessDPIAware
};
DpiFunctions AvailableDpiFunctions();

}  // namespace platform::win32
