// Where the installed WebView2 runtime is, found without the SDK's WebView2Loader.dll: the
// folder the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable names, a fixed-version runtime
// expanded beside the program, or the Evergreen runtime's registration (per machine, then per
// user, each in the 32-bit and then the 64-bit registry view).
#pragma once

#include <string>

#include "base/result.h"

namespace platform::win32 {

// The registration the Evergreen runtime's installer writes: the value names its version
// folder.
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kWebView2FolderValue[] = L"EBWebView";
inline constexpr wchar_t kWebView2FolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// What a fixed-version runtime's archive expands to: this, its version, then ".x64".
inline constexpr wchar_t kFixedRuntimePrefix[] = L"Microsoft.WebView2.FixedVersionRuntime.";
// The runtime's own library, under a version or fixed-version folder.
inline constexpr wchar_t kWebView2RuntimeDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct WebView2Runtime {
  std::wstring dll;    // the runtime's EmbeddedBrowserWebView.dll
  bool fixed = false;  // a fixed-version folder rather than the installed Evergreen runtime
  std::string where;   // how it was found, for messages
};

// The runtime to start, looking beside program_dir (the program's folder). The error says
// where it looked; a WEBVIEW2_BROWSER_EXECUTABLE_FOLDER that holds no runtime is an error even
// when another one is installed, as the official loader treats it.
[[nodiscard]] base::Result<WebView2Runtime> FindWebView2Runtime(const std::wstring& program_dir);

}  // namespace platform::win32
