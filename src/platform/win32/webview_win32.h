// The main window on Windows: a top-level Win32 window with the frameless title bar of
// window_chrome.h whose client area is a WebView2 controller.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/webview.h"
#include "platform/win32/webview2_api.h"

namespace platform::win32 {

// The loader CreateWebView uses: WebView2Loader.dll in the program's own folder (never a
// folder of the search path, which others may write to).
std::string DefaultWebView2LoaderPath();

// CreateWebView with the WebView2 loader at loader_path. On failure no window, COM apartment
// or thread of ours is left behind.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithLoader(
    const WebViewOptions& options, const std::string& loader_path);

// The same with the runtime's entry point given directly (a stand-in runtime in tests).
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithRuntime(
    const WebViewOptions& options, webview2::CreateEnvironmentWithOptionsFn create);

}  // namespace platform::win32
