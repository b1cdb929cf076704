#include "platform/win32/test/webview_fake_runtime.h"

#include <combaseapi.h>

#include <cstring>

#include "platform/win32/test/webview_fake_com.h"

namespace platform::win32::test {
namespace {

namespace wv2 = webview2;

FakeRuntime* g_runtime = nullptr;

// An event the fakes do not raise: adding or removing a handler is not implemented.
#define CORVANE_FAKE_EVENT(name)                                                           \
  HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, wv2::EventRegistrationToken*) override { \
    return E_NOTIMPL;                                                                      \
  }                                                                                        \
  HRESULT STDMETHODCALLTYPE remove_##name(wv2::EventRegistrationToken) override {          \
    return E_NOTIMPL;                                                                      \
  }

// An event the fakes raise, with one handler at a time kept in *slot under the token `value`.
template <typename Handler>
HRESULT AddHandler(Handler* handler, Handler** slot, __int64 value,
                   wv2::EventRegistrationToken* token) {
  if (*slot != nullptr) return E_UNEXPECTED;
  handler->AddRef();
  *slot = handler;
  token->value = value;
  return S_OK;
}
template <typename Handler>
HRESULT RemoveHandler(Handler** slot, __int64 value, wv2::EventRegistrationToken token) {
  if (token.value != value || *slot == nullptr) return E_INVALIDARG;
  (*slot)->Release();
  *slot = nullptr;
  return S_OK;
}

LPWSTR TaskString(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return out;
}

class FakeArgs final : public Fake<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeArgs(std::wstring text, std::wstring source)
      : text_(std::move(text)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = TaskString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = TaskString(text_);
    return S_OK;
  }

 private:
  std::wstring text_;
  std::wstring source_;
};

class FakeNewWindow final : public Fake<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindow(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskString(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

class FakeNavigation final : public Fake<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigation(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskString(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

class FakeSettings final : public Fake<wv2::ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override {
    g_runtime->status_bar = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    g_runtime->dev_tools = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    g_runtime->context_menus = on;
    return S_OK;
  }
};

class FakeWebView final : public Fake<wv2::ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override {
    *settings = new FakeSettings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) override { return E_NOTIMPL; }
  // As the runtime does, the document loads only when its navigation is let go ahead.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (g_runtime->PageNavigates(g_runtime->string_document_uri)) {
      g_runtime->loaded_documents.push_back(html);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                         wv2::EventRegistrationToken* token) override {
    return AddHandler(handler, &g_runtime->navigation_handler, 8, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(wv2::EventRegistrationToken token) override {
    return RemoveHandler(&g_runtime->navigation_handler, 8, token);
  }
  CORVANE_FAKE_EVENT(ContentLoading)
  CORVANE_FAKE_EVENT(SourceChanged)
  CORVANE_FAKE_EVENT(HistoryChanged)
  CORVANE_FAKE_EVENT(NavigationCompleted)
  CORVANE_FAKE_EVENT(FrameNavigationStarting)
  CORVANE_FAKE_EVENT(FrameNavigationCompleted)
  CORVANE_FAKE_EVENT(ScriptDialogOpening)
  CORVANE_FAKE_EVENT(PermissionRequested)
  CORVANE_FAKE_EVENT(ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    g_runtime->added_scripts.push_back(script);
    if (handler != nullptr) {
      handler->AddRef();
      g_runtime->unconfirmed_scripts.push_back(handler);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    g_runtime->executed_scripts.push_back(script);
    if (handler != nullptr) handler->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    g_runtime->page_messages.push_back(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                         wv2::EventRegistrationToken* token) override {
    return AddHandler(handler, &g_runtime->message_handler, 7, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventRegistrationToken token) override {
    return RemoveHandler(&g_runtime->message_handler, 7, token);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                         wv2::EventRegistrationToken* token) override {
    return AddHandler(handler, &g_runtime->new_window_handler, 44, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(wv2::EventRegistrationToken token) override {
    return RemoveHandler(&g_runtime->new_window_handler, 44, token);
  }
};

class FakeController final : public Fake<wv2::ICoreWebView2Controller> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    g_runtime->visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    g_runtime->bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*,
                                                  wv2::EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(wv2::EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override {
    ++g_runtime->focus_moves;
    return S_OK;
  }
  CORVANE_FAKE_EVENT(MoveFocusRequested)
  CORVANE_FAKE_EVENT(GotFocus)
  CORVANE_FAKE_EVENT(LostFocus)
  CORVANE_FAKE_EVENT(AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override {
    g_runtime->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  ~FakeController() override { view_->Release(); }

 private:
  FakeWebView* view_ = new FakeWebView();
};

class FakeEnvironment final : public Fake<wv2::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!IsWindow(parent)) return E_INVALIDARG;
    g_runtime->parent = parent;
    auto* controller = new FakeController();
    handler->Invoke(S_OK, controller);
    controller->Release();
    return S_OK;
  }
};

#undef CORVANE_FAKE_EVENT

}  // namespace

void FakeRuntime::ConfirmScripts() {
  std::vector<webview2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> all;
  all.swap(unconfirmed_scripts);
  for (auto* handler : all) {
    handler->Invoke(S_OK, L"script");
    handler->Release();
  }
}

void FakeRuntime::PageSends(const std::wstring& text, const std::wstring& source) {
  if (message_handler == nullptr) return;
  auto* args = new FakeArgs(text, source);
  message_handler->Invoke(nullptr, args);
  args->Release();
}

bool FakeRuntime::PageNavigates(const std::wstring& uri) {
  if (navigation_handler == nullptr) return true;
  auto* args = new FakeNavigation(uri);
  navigation_handler->Invoke(nullptr, args);
  const bool allowed = !args->cancelled();
  args->Release();
  return allowed;
}

bool FakeRuntime::PageOpensWindow(const std::wstring& uri) {
  if (new_window_handler == nullptr) return false;
  auto* args = new FakeNewWindow(uri);
  new_window_handler->Invoke(nullptr, args);
  const bool handled = args->handled();
  args->Release();
  return handled;
}

HRESULT STDAPICALLTYPE FakeRuntime::CreateEnvironment(
    LPCWSTR, LPCWSTR, IUnknown*,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  CompleteEnvironment(handler);
  return S_OK;
}

void FakeRuntime::CompleteEnvironment(
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  auto* env = new FakeEnvironment();
  handler->Invoke(S_OK, env);
  env->Release();
}

void FakeRuntime::Install(FakeRuntime* runtime) { g_runtime = runtime; }

}  // namespace platform::win32::test
