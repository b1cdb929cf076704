// The main window on Windows: a top-level Win32 window with the frameless title bar of
// window_chrome.h whose client area is a WebView2 controller.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/webview.h"
#include "platform/win32/webview2_api.h"

namespace platform::win32 {

// CreateWebView with the WebView2 loader at loader_path. On failure no window, COM apartment
// or thread of ours is left behind.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithLoader(
    const WebViewOptions& options, const std::string& loader_path);

// CreateWebView for a program in program_dir: through the WebView2Loader.dll there when there
// is one, and otherwise through the entry point of the runtime that FindWebView2Runtime finds.
// Only that folder is looked in for a loader, never the search path, which others may write
// to; an empty program_dir (the program's folder is unknown) looks for none.
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewForProgram(
    const WebViewOptions& options, const std::string& program_dir);

// The same with the loader's entry point given directly (a stand-in runtime in tests).
[[nodiscard]] base::Result<std::unique_ptr<WebView>> CreateWebViewWithRuntime(
    const WebViewOptions& options, webview2::CreateEnvironmentWithOptionsFn create);

}  // namespace platform::win32
