// A stand-in for the WebView2 runtime's own library, EmbeddedBrowserWebView.dll, which the tests
// put where the real one is installed (a version folder named by the registry, or a
// fixed-version folder). Its entry point completes later, through the handler, with the
// environment of the fake runtime; scripts the window adds are confirmed later too. "Later" is
// a thread timer: it fires only while the caller pumps its messages.
//
// CORVANE_FAKE_WEBVIEW2 chooses what it does:
//   unset                the runtime starts;
//   "refuse"             the entry point fails at once;
//   "close-when-loaded"  the runtime starts and closes the window when a document has loaded.
// Each start appends "start loader=L type=T options=O data=D" (UTF-8) to the file that
// CORVANE_FAKE_WEBVIEW2_LOG names, and each document loaded "document".
#include <windows.h>

#include <string>

#include "platform/win32/test/webview_fake_runtime.h"
#include "platform/win32/webview2_api.h"

namespace wv2 = platform::win32::webview2;
using platform::win32::test::FakeRuntime;

namespace {

FakeRuntime* g_runtime = nullptr;
wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_handler = nullptr;
size_t g_documents_logged = 0;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

bool ModeIs(const wchar_t* want) {
  wchar_t mode[64] = {};
  const DWORD n = GetEnvironmentVariableW(L"CORVANE_FAKE_WEBVIEW2", mode, 64);
  return n > 0 && n < 64 && lstrcmpW(mode, want) == 0;
}

void Log(const std::wstring& line) {
  const std::wstring path = Variable(L"CORVANE_FAKE_WEBVIEW2_LOG");
  if (path.empty()) return;
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::wstring text = line + L"\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
}

// The runtime's own work on the window thread: confirming scripts, reporting documents.
void CALLBACK RuntimeTimer(HWND, UINT, UINT_PTR, DWORD) {
  g_runtime->ConfirmScripts();
  while (g_documents_logged < g_runtime->loaded_documents.size()) {
    ++g_documents_logged;
    Log(L"document");
    if (ModeIs(L"close-when-loaded")) {
      PostMessageW(g_runtime->parent, WM_CLOSE, 0, 0);
    }
  }
}

void CALLBACK EnvironmentTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_handler == nullptr) return;
  FakeRuntime::CompleteEnvironment(g_handler);
  g_handler->Release();
  g_handler = nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool use_custom_loader, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  Log(L"start loader=" + std::to_wstring(use_custom_loader ? 1 : 0) + L" type=" +
      std::to_wstring(runtime_type) + L" options=" + (options ? L"set" : L"null") + L" data=" +
      (user_data_folder ? user_data_folder : L"(null)"));
  if (ModeIs(L"refuse")) return E_ACCESSDENIED;
  if (g_runtime == nullptr) {
    // One runtime for the life of the process, as the real one keeps its browser process.
    g_runtime = new FakeRuntime();
    FakeRuntime::Install(g_runtime);
    SetTimer(nullptr, 0, 20, &RuntimeTimer);
  }
  handler->AddRef();
  g_handler = handler;
  SetTimer(nullptr, 0, 20, &EnvironmentTimer);
  return S_OK;
}
