// The main window on Windows: a top-level Win32 window with the frameless title bar of
// window_chrome.h whose client area is a WebView2 controller.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/webview.h"
#include "platform/win32/webview2_api.h"

namespace platform::win32 {

// CreateWebView starts the runtime through WebView2Loader.dll when one is in the program's own
// folder (never a folder of the search path, which others may write to), and otherwise
// through the runtime's own entry point (CreateWebViewFromRuntime).

// CreateWebView with the WebView2 loader at loader_path. On failure no window, COM apartment
// or thread of ours is left behind.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithLoader(
    const WebViewOptions& options, const std::string& loader_path);

// CreateWebView without the loader: starts the runtime that FindWebView2Runtime finds for a
// program in program_dir through the runtime's own entry point.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewFromRuntime(
    const WebViewOptions& options, const std::string& program_dir);

// The same with the loader's entry point given directly (a stand-in runtime in tests).
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithRuntime(
    const WebViewOptions& options, webview2::CreateEnvironmentWithOptionsFn create);

}  // namespace platform::win32
