#include "platform/win32/dpi_awareness.h"

#include <windows.h>

namespace platform::win32 {
namespace {

using SetContextFn = BOOL(WINAPI*)(HANDLE);
using SetAwareFn = BOOL(WINAPI*)();

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the pseudo-handle -4.
const HANDLE kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

template <typename Fn>
Fn User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

void EnableDPIAware() {
  if (auto set_context = User32<SetContextFn>("SetProcessDpiAwarenessContext")) {
    set_context(kPerMonitorV2);
  } else if (auto set_aware = User32<SetAwareFn>("SetProcessDPIAware")) {
    set_aware();
  }
}

void EnableProcessDPIAware() {
  if (auto set_context = User32<SetContextFn>("SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorV2)) return;
  }
  if (auto set_aware = User32<SetAwareFn>("SetProcessDPIAware")) set_aware();
}

DpiFunctions AvailableDpiFunctions() {
  return {User32<SetContextFn>("SetProcessDpiAwarenessContext") != nullptr,
          User32<SetAwareFn>("SetProcessDPIAware") != nullptr};
}

}  // namespace platform::win32
