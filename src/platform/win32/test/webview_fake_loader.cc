// A stand-in for WebView2Loader.dll, for the failure paths of the main window's creation. What
// it does is chosen by CORVANE_FAKE_WEBVIEW2:
//   "refuse"         CreateCoreWebView2EnvironmentWithOptions fails at once;
//   "fail-later"     it succeeds, and the environment handler later gets an error;
//   "no-controller"  the handler later gets an environment whose controller creation fails
//                    later still.
// "Later" is a thread timer: it fires only while the caller pumps its messages.
#include <windows.h>

#include "platform/win32/test/webview_fake_com.h"
#include "platform/win32/webview2_api.h"

namespace wv2 = platform::win32::webview2;

namespace {

wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_environment_handler = nullptr;
wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_controller_handler = nullptr;

class FakeEnvironment final : public platform::win32::test::Fake<wv2::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!IsWindow(parent)) return E_INVALIDARG;
    handler->AddRef();
    g_controller_handler = handler;
    SetTimer(nullptr, 0, 50, &ControllerTimer);
    return S_OK;
  }

 private:
  static void CALLBACK ControllerTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (g_controller_handler == nullptr) return;
    g_controller_handler->Invoke(E_ABORT, nullptr);
    g_controller_handler->Release();
    g_controller_handler = nullptr;
  }
};

bool Mode(const char* want) {
  char mode[32] = {};
  const DWORD n = GetEnvironmentVariableA("CORVANE_FAKE_WEBVIEW2", mode, sizeof mode);
  return n > 0 && n < sizeof mode && lstrcmpA(mode, want) == 0;
}

void CALLBACK EnvironmentTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_environment_handler == nullptr) return;
  if (Mode("no-controller")) {
    auto* env = new FakeEnvironment();
    g_environment_handler->Invoke(S_OK, env);
    env->Release();
  } else {
    g_environment_handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
  }
  g_environment_handler->Release();
  g_environment_handler = nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR, IUnknown*,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (Mode("refuse")) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  handler->AddRef();
  g_environment_handler = handler;
  SetTimer(nullptr, 0, 50, &EnvironmentTimer);
  return S_OK;
}
