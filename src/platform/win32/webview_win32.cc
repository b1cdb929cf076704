// The main window on Windows. WebView2 is created asynchronously: CreateWebView pumps this
// thread's messages until the runtime has handed over its controller, or failed. Page calls
// travel as web messages: the page posts "id\nname\narguments-as-JSON" and gets back
// "id\nok\nresult-as-JSON" or "id\nerr\nerror text", which a script injected before every
// document turns into the promise of the bound global.
//
// The runtime is started through WebView2Loader.dll when one is beside the program, and
// otherwise directly through the entry point of the runtime that webview2_runtime.h finds.
#include "platform/win32/webview_win32.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/paths.h"
#include "platform/win32/syserror.h"
#include "platform/win32/webview2_api.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_chrome.h"
#include "platform/win32/window_clipboard.h"

namespace platform::win32 {
namespace {

namespace wv2 = webview2;

constexpr wchar_t kWindowClass[] = L"CorvaneMainWindow";
constexpr UINT kRunPostedTasks = WM_APP + 0x20;
constexpr auto kCreationLimit = std::chrono::seconds(60);
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

base::Error HresultError(const std::string& step, HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
  return base::Error::Wrap(
      step, base::Error::Annotate(SystemError(static_cast<unsigned long>(hr)), code));
}

// Starts the runtime's environment for a profile folder (null: the runtime's default); it
// completes through the handler.
using StartEnvironment = std::function<HRESULT(
    LPCWSTR user_data_folder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>;

// A COM handler object around a function; the runtime holds its own references.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == kIidUnknown || riid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }
  // Our owner is going away: later calls from the runtime do nothing.
  void Disarm() { fn_ = nullptr; }

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

using EnvironmentHandler = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, wv2::ICoreWebView2Environment*>;
using ControllerHandler = Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, wv2::ICoreWebView2Controller*>;
using MessageHandler = Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler,
                               wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationHandler =
    Handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
            wv2::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler =
    Handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
            wv2::ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptHandler = Handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using AddScriptHandler =
    Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
            LPCWSTR>;

template <typename T>
void ReleaseHandler(T*& handler) {
  if (handler == nullptr) return;
  handler->Disarm();
  handler->Release();
  handler = nullptr;
}

template <typename T>
void ReleaseCom(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Both scripts act in the top-level document only, never in a frame inside it.
constexpr char kBridgeScript[] =
    "(function(){var w=window.chrome&&window.chrome.webview;if(!w||window!==window.top)return;"
    "var calls={},next=1;"
    "w.addEventListener('message',function(e){var m=e.data;if(typeof m!=='string')return;"
    "var a=m.indexOf('\\n'),b=m.indexOf('\\n',a+1);if(a<0||b<0)return;"
    "var id=m.slice(0,a),c=calls[id];if(!c)return;delete calls[id];"
    "var body=m.slice(b+1);if(m.slice(a+1,b)==='ok'){try{c.resolve(JSON.parse(body));}"
    "catch(x){c.reject(x);}}else{c.reject(new Error(body));}});"
    "Object.defineProperty(window,'__corvaneBridge',{value:function(fn,args){"
    "return new Promise(function(resolve,reject){var text=JSON.stringify(args);"
    "var id=String(next++);calls[id]={resolve:resolve,reject:reject};"
    "w.postMessage(id+'\\n'+fn+'\\n'+text);});}});})();";

// The address of a document loaded from a string; the runtime starts its navigation under the
// one or the other form.
constexpr std::wstring_view kStringDocument = L"about:blank";
bool IsStringDocument(std::wstring_view uri) {
  return uri == kStringDocument || uri.substr(0, 5) == L"data:";
}
// A move within the string document, to one of its fragments.
bool IsWithinStringDocument(std::wstring_view uri) {
  return uri.size() > kStringDocument.size() &&
         uri.substr(0, kStringDocument.size()) == kStringDocument &&
         uri[kStringDocument.size()] == L'#';
}

std::wstring TakeTaskString(LPWSTR s) {
  std::wstring out = s != nullptr ? std::wstring(s) : std::wstring();
  if (s != nullptr) CoTaskMemFree(s);
  return out;
}

std::string BindingScript(const std::string& name) {
  return "if(window===window.top)window['" + name +
         "']=function(){return window.__corvaneBridge('" + name +
         "',Array.prototype.slice.call(arguments));};";
}

// Tasks for the window thread, shared with the threads that post them.
struct PostQueue {
  std::mutex mu;
  bool ended = false;  // guarded by mu
  HWND hwnd = nullptr;
  std::deque<std::function<void()>> tasks;  // guarded by mu

  // False when the loop has ended (the task is then destroyed by the caller, unlocked).
  bool Push(std::function<void()>& task) {
    std::lock_guard lock(mu);
    if (ended) return false;
    tasks.push_back(std::move(task));
    if (tasks.size() == 1) PostMessageW(hwnd, kRunPostedTasks, 0, 0);
    return true;
  }
  // The tasks queued so far; those posted while they run wait for the next message, so that a
  // task posting tasks cannot starve the window's own messages.
  std::deque<std::function<void()>> TakeAll() {
    std::deque<std::function<void()>> batch;
    std::lock_guard lock(mu);
    if (!ended) batch.swap(tasks);
    return batch;
  }
  bool Ended() {
    std::lock_guard lock(mu);
    return ended;
  }
  void End() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu);
      ended = true;
      dropped.swap(tasks);
    }
  }
};

// Where page answers go; cleared when the view goes, so a late answer is dropped.
struct ReplySink {
  wv2::ICoreWebView2* view = nullptr;  // window thread only
};

// One page call waiting for its answer; settles the page's promise once.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<PostQueue> queue, std::weak_ptr<ReplySink> sink, std::string id)
      : queue_(std::move(queue)), sink_(std::move(sink)), id_(std::move(id)) {}
  ~PendingReply() { Answer(base::Error::New("the call was dropped without an answer")); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void Answer(base::Result<std::string> result) {
    if (answered_.exchange(true)) return;
    std::string message =
        id_ + (result.ok() ? "\nok\n" + result.value() : "\nerr\n" + result.error().Text());
    std::function<void()> send = [sink = sink_, message = std::move(message)] {
      std::shared_ptr<ReplySink> s = sink.lock();
      if (!s || s->view == nullptr) return;
      if (std::optional<std::wstring> w = WidenNoNul(message)) {
        s->view->PostWebMessageAsString(w->c_str());
      }
    };
    // Always through the queue: the answer may come from any thread, or from inside the
    // runtime's own event callback.
    if (!queue_->Push(send)) send = nullptr;
  }

 private:
  std::shared_ptr<PostQueue> queue_;
  std::weak_ptr<ReplySink> sink_;
  std::string id_;
  std::atomic<bool> answered_{false};
};

// The hooks the window procedure and the frameless title bar call.
struct Hooks {
  std::function<void(bool)> on_maximized_change;
  std::function<bool()> on_close_request;
};

class Win32WebView final : public WebView {
 public:
  Win32WebView()
      : queue_(std::make_shared<PostQueue>()),
        sink_(std::make_shared<ReplySink>()),
        hooks_(std::make_shared<Hooks>()) {}

  // runtime names the runtime that start starts, for the error when it fails.
  base::Error Init(const WebViewOptions& options, const StartEnvironment& start,
                   const std::string& runtime) {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (co == S_OK || co == S_FALSE) {
      com_initialized_ = true;
    } else if (co != RPC_E_CHANGED_MODE) {
      return HresultError("initialise COM", co);
    }
    // Checked before the runtime is involved, whose failures this is not.
    if (!options.data_path.empty() && !WidenNoNul(options.data_path)) {
      return base::Error::New("the profile folder's name holds a zero character");
    }
    if (base::Error err = CreateNativeWindow(options)) return err;
    if (base::Error err = CreateBrowser(options, start)) {
      return base::Error::FromDetail(std::make_shared<WebViewStartFailure>(runtime), err);
    }
    return {};
  }

  ~Win32WebView() override {
    hooks_->on_maximized_change = nullptr;
    hooks_->on_close_request = nullptr;
    queue_->End();
    sink_->view = nullptr;
    if (view_ != nullptr) {
      view_->remove_WebMessageReceived(message_token_);
      view_->remove_NavigationStarting(navigation_token_);
      view_->remove_NewWindowRequested(new_window_token_);
      ReleaseCom(view_);
    }
    if (controller_ != nullptr) {
      controller_->Close();
      ReleaseCom(controller_);
    }
    ReleaseCom(environment_);
    ReleaseHandler(environment_handler_);
    ReleaseHandler(controller_handler_);
    ReleaseHandler(message_handler_);
    ReleaseHandler(navigation_handler_);
    ReleaseHandler(new_window_handler_);
    ReleaseHandler(script_handler_);
    ReleaseHandler(add_script_handler_);
    if (hwnd_ != nullptr) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
      hwnd_ = nullptr;
    }
    if (com_initialized_) CoUninitialize();
  }

  base::Error Bind(const std::string& name, Handler handler) override {
    if (!IsScriptIdentifier(name)) return base::Error::New("not a script identifier");
    if (!handler) return base::Error::New("no handler");
    if (handlers_.count(name) > 0) return base::Error::New("already bound");
    const std::wstring script = Widen(BindingScript(name));
    const HRESULT hr =
        view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), add_script_handler_);
    if (FAILED(hr)) return HresultError("add the page function", hr);
    ++scripts_pending_;
    handlers_.emplace(name, std::move(handler));
    return {};
  }

  void LoadHtml(const std::string& html) override {
    if (view_ == nullptr) return;
    std::optional<std::wstring> w = WidenNoNul(html);
    if (!w) return;
    // Scripts are added asynchronously: the document waits until every one is in place.
    deferred_html_ = std::move(*w);
    if (scripts_pending_ == 0) NavigateDeferred();
  }

  void Eval(const std::string& script) override {
    if (view_ == nullptr) return;
    if (std::optional<std::wstring> w = WidenNoNul(script)) {
      view_->ExecuteScript(w->c_str(), script_handler_);
    }
  }

  void Post(std::function<void()> task) override {
    if (!queue_->Push(task)) task = nullptr;  // destroyed here, outside the queue's lock
  }

  void Run() override {
    if (hwnd_ == nullptr) {
      queue_->End();
      return;
    }
    running_ = true;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    running_ = false;
    queue_->End();
  }

  void StartDrag() override { StartWindowDrag(hwnd_); }
  void StartTopResize() override { StartWindowTopResize(hwnd_); }
  void Minimize() override { MinimizeWindow(hwnd_); }
  void ToggleMaximize() override { ToggleMaximizeWindow(hwnd_); }
  bool IsMaximized() override { return IsWindowMaximized(hwnd_); }
  void RequestClose() override { PostCloseMessage(hwnd_); }
  void Hide() override { HideWindowToTray(hwnd_); }

  void ShowAndFocus() override {
    if (hwnd_ == nullptr) return;
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd_);
    if (controller_ != nullptr) controller_->MoveFocus(0);
  }

  void SetMinimumSize(int width, int height) override {
    min_width_ = width;
    min_height_ = height;
  }

  unsigned Dpi() override { return GetWindowDPI(hwnd_); }
  void ResizeAndCenter(int width, int height) override {
    ResizeAndCenterWindow(hwnd_, width, height);
  }
  void CopyToClipboard(const std::string& text) override { win32::CopyToClipboard(hwnd_, text); }

  void SetOnMaximizedChange(std::function<void(bool)> hook) override {
    hooks_->on_maximized_change = std::move(hook);
  }
  void SetOnCloseRequest(std::function<bool()> hook) override {
    hooks_->on_close_request = std::move(hook);
  }

  void* NativeWindow() override { return hwnd_; }

 private:
  base::Error CreateNativeWindow(const WebViewOptions& options) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(instance, kWindowClass, &wc)) {
      wc = WNDCLASSEXW{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32WebView::WindowProc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = kWindowClass;
      if (RegisterClassExW(&wc) == 0) return LastError("register the window class");
    }
    const std::optional<std::wstring> title = WidenNoNul(options.title);
    hwnd_ = CreateWindowExW(0, kWindowClass, title ? title->c_str() : L"", WS_OVERLAPPEDWINDOW,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                            nullptr, instance, this);
    if (hwnd_ == nullptr) return LastError("create the window");
    queue_->hwnd = hwnd_;
    std::weak_ptr<Hooks> hooks = hooks_;
    InstallFramelessTitleBar(
        hwnd_,
        [hooks](bool maximized) {
          std::shared_ptr<Hooks> h = hooks.lock();
          std::function<void(bool)> hook = h ? h->on_maximized_change : nullptr;
          if (hook) hook(maximized);
        },
        [hooks] {
          std::shared_ptr<Hooks> h = hooks.lock();
          std::function<bool()> hook = h ? h->on_close_request : nullptr;
          return hook && hook();
        });
    if (options.width > 0 && options.height > 0) {
      ResizeAndCenterWindow(hwnd_, options.width, options.height);
    }
    return {};
  }

  // Starts the runtime and waits, pumping messages, until it has made the controller.
  base::Error CreateBrowser(const WebViewOptions& options, const StartEnvironment& start) {
    base::Error failure;
    bool done = false;
    controller_handler_ = new ControllerHandler(
        wv2::kIidControllerCompletedHandler,
        [this, &failure, &done](HRESULT hr, wv2::ICoreWebView2Controller* c) {
          if (FAILED(hr) || c == nullptr) {
            failure = HresultError("create the WebView2 controller", FAILED(hr) ? hr : E_POINTER);
          } else {
            controller_ = c;
            controller_->AddRef();
          }
          done = true;
          return S_OK;
        });
    environment_handler_ = new EnvironmentHandler(
        wv2::kIidEnvironmentCompletedHandler,
        [this, &failure, &done](HRESULT hr, wv2::ICoreWebView2Environment* env) {
          if (FAILED(hr) || env == nullptr) {
            failure = HresultError("create the WebView2 environment", FAILED(hr) ? hr : E_POINTER);
            done = true;
            return S_OK;
          }
          environment_ = env;
          environment_->AddRef();
          const HRESULT started =
              environment_->CreateCoreWebView2Controller(hwnd_, controller_handler_);
          if (FAILED(started)) {
            failure = HresultError("create the WebView2 controller", started);
            done = true;
          }
          return S_OK;
        });
    const std::optional<std::wstring> data = options.data_path.empty()
                                                 ? std::optional<std::wstring>(L"")
                                                 : WidenNoNul(options.data_path);
    if (!data) return base::Error::New("the profile folder's name holds a zero character");
    const HRESULT started = start(data->empty() ? nullptr : data->c_str(), environment_handler_);
    if (FAILED(started)) {
      // The handlers must not run later against this stack frame.
      environment_handler_->Disarm();
      controller_handler_->Disarm();
      return HresultError("start the WebView2 runtime", started);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCreationLimit;
    while (!done) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure = base::Error::New("the WebView2 runtime did not answer within 60 s");
        break;
      }
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      MSG msg;
      while (!done && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));  // the caller's loop should see it
          failure = base::Error::New("the program is quitting");
          done = true;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    // Whatever the runtime calls later must not reach the finished wait.
    environment_handler_->Disarm();
    controller_handler_->Disarm();
    if (failure) return failure;
    return SetUpBrowser(options);
  }

  base::Error SetUpBrowser(const WebViewOptions& options) {
    HRESULT hr = controller_->get_CoreWebView2(&view_);
    if (FAILED(hr) || view_ == nullptr) return HresultError("get the web view", hr);
    sink_->view = view_;
    wv2::ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(view_->get_Settings(&settings)) && settings != nullptr) {
      settings->put_AreDevToolsEnabled(options.debug ? TRUE : FALSE);
      settings->put_AreDefaultContextMenusEnabled(options.debug ? TRUE : FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->Release();
    }
    script_handler_ = new ScriptHandler(wv2::kIidExecuteScriptCompletedHandler,
                                        [](HRESULT, LPCWSTR) { return S_OK; });
    add_script_handler_ =
        new AddScriptHandler(wv2::kIidAddScriptCompletedHandler, [this](HRESULT, LPCWSTR) {
          if (scripts_pending_ > 0 && --scripts_pending_ == 0) NavigateDeferred();
          return S_OK;
        });
    message_handler_ = new MessageHandler(
        wv2::kIidWebMessageReceivedEventHandler,
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
          OnWebMessage(args);
          return S_OK;
        });
    hr = view_->add_WebMessageReceived(message_handler_, &message_token_);
    if (FAILED(hr)) return HresultError("listen for page calls", hr);
    navigation_handler_ = new NavigationHandler(
        wv2::kIidNavigationStartingEventHandler,
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          if (args == nullptr) return S_OK;
          LPWSTR uri = nullptr;
          const bool got = SUCCEEDED(args->get_Uri(&uri));
          const std::wstring text = TakeTaskString(uri);
          if (!got || !AllowNavigation(text)) args->put_Cancel(TRUE);
          return S_OK;
        });
    hr = view_->add_NavigationStarting(navigation_handler_, &navigation_token_);
    if (FAILED(hr)) return HresultError("watch the page's navigations", hr);
    // Handled with no window of ours: the page opens nothing (its window.open answers null).
    new_window_handler_ = new NewWindowHandler(
        wv2::kIidNewWindowRequestedEventHandler,
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (args != nullptr) args->put_Handled(TRUE);
          return S_OK;
        });
    hr = view_->add_NewWindowRequested(new_window_handler_, &new_window_token_);
    if (FAILED(hr)) return HresultError("watch the page's new windows", hr);
    const std::wstring bridge = Widen(kBridgeScript);
    hr = view_->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), add_script_handler_);
    if (FAILED(hr)) return HresultError("add the page bridge", hr);
    ++scripts_pending_;
    FitController();
    controller_->put_IsVisible(TRUE);
    return {};
  }

  void NavigateDeferred() {
    if (view_ == nullptr || !deferred_html_) return;
    const std::wstring html = std::move(*deferred_html_);
    deferred_html_.reset();
    // Counted first: the runtime may announce the navigation before the call returns.
    ++own_loads_pending_;
    if (FAILED(view_->NavigateToString(html.c_str())) && own_loads_pending_ > 0) {
      --own_loads_pending_;
    }
  }

  // The bound functions belong to the application's own document, loaded from a string: only
  // the navigation that loads it, and moves within it, go ahead. A link, a form or a script
  // must take neither the functions nor the window to another document, this one included.
  bool AllowNavigation(std::wstring_view uri) {
    if (own_loads_pending_ > 0 && IsStringDocument(uri)) {
      --own_loads_pending_;
      own_uri_ = uri;
      return true;
    }
    return !own_uri_.empty() && IsWithinStringDocument(uri);
  }

  // Page calls come only from the application's own document.
  bool FromOwnDocument(std::wstring_view source) const {
    if (own_uri_.empty()) return false;
    return source == own_uri_ || source == kStringDocument || IsWithinStringDocument(source);
  }

  void FitController() {
    if (controller_ == nullptr || hwnd_ == nullptr) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  void OnWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) return;
    LPWSTR source = nullptr;
    const bool got_source = SUCCEEDED(args->get_Source(&source));
    if (!got_source || !FromOwnDocument(TakeTaskString(source))) return;
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || raw == nullptr) return;
    const std::string message = Narrow(raw);
    CoTaskMemFree(raw);
    const size_t a = message.find('\n');
    const size_t b = a == std::string::npos ? a : message.find('\n', a + 1);
    if (b == std::string::npos) return;  // not the bridge's
    auto pending = std::make_shared<PendingReply>(queue_, sink_, message.substr(0, a));
    const std::string name = message.substr(a + 1, b - a - 1);
    const std::string call_args = message.substr(b + 1);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
      pending->Answer(base::Error::New("unknown function: " + name));
      return;
    }
    if (call_args.empty() || call_args.front() != '[') {
      pending->Answer(base::Error::New(name + ": the arguments are not an array"));
      return;
    }
    WebView::Handler handler = it->second;
    handler(call_args,
            [pending](base::Result<std::string> json) { pending->Answer(std::move(json)); });
  }

  void RunPostedTasks() {
    std::deque<std::function<void()>> batch = queue_->TakeAll();
    for (std::function<void()>& task : batch) {
      if (queue_->Ended()) break;  // the window went during the batch: the rest is dropped
      task();
    }
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WebView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
      case kRunPostedTasks:
        self->RunPostedTasks();
        return 0;
      case WM_SIZE:
        self->FitController();
        return 0;
      case WM_SETFOCUS:
        // The keyboard stays with the page whenever the window gets the focus.
        if (self->controller_ != nullptr) self->controller_->MoveFocus(0);
        return 0;
      case WM_DPICHANGED: {
        // Moved to a monitor of another scale: take the size the system suggests for it.
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        if (self->min_width_ > 0) info->ptMinTrackSize.x = self->min_width_;
        if (self->min_height_ > 0) info->ptMinTrackSize.y = self->min_height_;
        return 0;
      }
      case WM_DESTROY:
        self->hwnd_ = nullptr;
        self->queue_->End();
        // Only a running loop ends; a window destroyed outside Run leaves no quit behind.
        if (self->running_) PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
  }

  const std::shared_ptr<PostQueue> queue_;
  const std::shared_ptr<ReplySink> sink_;
  const std::shared_ptr<Hooks> hooks_;
  bool com_initialized_ = false;
  bool running_ = false;
  HWND hwnd_ = nullptr;  // null once destroyed
  int min_width_ = 0, min_height_ = 0;
  wv2::ICoreWebView2Environment* environment_ = nullptr;
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* view_ = nullptr;
  wv2::EventRegistrationToken message_token_{};
  wv2::EventRegistrationToken navigation_token_{};
  wv2::EventRegistrationToken new_window_token_{};
  EnvironmentHandler* environment_handler_ = nullptr;
  ControllerHandler* controller_handler_ = nullptr;
  MessageHandler* message_handler_ = nullptr;
  NavigationHandler* navigation_handler_ = nullptr;
  NewWindowHandler* new_window_handler_ = nullptr;
  ScriptHandler* script_handler_ = nullptr;
  AddScriptHandler* add_script_handler_ = nullptr;
  std::map<std::string, WebView::Handler> handlers_;
  int scripts_pending_ = 0;  // added scripts the runtime has not confirmed yet
  std::optional<std::wstring> deferred_html_;
  int own_loads_pending_ = 0;  // string documents asked for whose navigation has not started
  std::wstring own_uri_;       // the address the own document's navigation started under
};

std::string ProgramFolder() {
  base::Result<std::string> exe = ExecutablePath();
  if (!exe.ok()) return std::string();
  const size_t slash = exe.value().find_last_of("\\/");
  return slash == std::string::npos ? std::string() : exe.value().substr(0, slash + 1);
}

base::Result<std::unique_ptr<WebView>> Create(const WebViewOptions& options,
                                              const StartEnvironment& start,
                                              const std::string& runtime) {
  auto view = std::make_unique<Win32WebView>();
  if (base::Error err = view->Init(options, start, runtime)) {
    return base::Error::Wrap("create web view", err);
  }
  return std::unique_ptr<WebView>(std::move(view));
}

bool IsFile(const std::string& path) {
  const std::optional<std::wstring> w = WidenNoNul(path);
  if (!w) return false;
  const DWORD a = GetFileAttributesW(w->c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

base::Result<std::unique_ptr<WebView>> CreateWebViewWithLoader(const WebViewOptions& options,
                                                               const std::string& loader_path) {
  const std::optional<std::wstring> path = WidenNoNul(loader_path);
  if (!path) return base::Error::New("create web view: bad loader path");
  // Loaded once for the life of the process: the runtime keeps threads running in it.
  HMODULE loader = LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) {
    return base::Error::Wrap("create web view",
                             LastError("no WebView2 runtime: load " + loader_path));
  }
  auto create = reinterpret_cast<webview2::CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return base::Error::Wrap("create web view",
                             LastError("no WebView2 runtime: " + loader_path +
                                       " lacks CreateCoreWebView2EnvironmentWithOptions"));
  }
  return Create(
      options,
      [create](LPCWSTR data,
               webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, data, nullptr, handler);
      },
      "the WebView2 runtime, through " + loader_path + ",");
}

base::Result<std::unique_ptr<WebView>> CreateWebViewWithRuntime(
    const WebViewOptions& options, webview2::CreateEnvironmentWithOptionsFn create) {
  return Create(
      options,
      [create](LPCWSTR data,
               webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, data, nullptr, handler);
      },
      "the WebView2 runtime");
}

base::Result<std::unique_ptr<WebView>> CreateWebViewForProgram(const WebViewOptions& options,
                                                               const std::string& program_dir) {
  // Never a relative name: with no folder only the registry is looked at.
  if (!program_dir.empty()) {
    std::string loader = program_dir;
    if (loader.back() != '\\' && loader.back() != '/') loader += '\\';
    loader += "WebView2Loader.dll";
    if (IsFile(loader)) return CreateWebViewWithLoader(options, loader);
  }
  base::Result<WebView2Runtime> found = FindWebView2Runtime(Widen(program_dir));
  if (!found.ok()) {
    return base::Error::Wrap(
        "create web view",
        base::Error::Wrap("no WebView2 runtime: no WebView2Loader.dll beside the program",
                          found.error()));
  }
  const WebView2Runtime runtime = std::move(found).value();
  const std::string name =
      "the WebView2 runtime " + Narrow(runtime.dll) + " (" + runtime.where + ")";
  // Loaded once for the life of the process, with its own folder searched for what it needs.
  HMODULE dll = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) {
    return base::Error::Wrap(
        "create web view",
        base::Error::FromDetail(std::make_shared<WebViewStartFailure>(name), LastError("load")));
  }
  auto entry = reinterpret_cast<webview2::CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, webview2::kRuntimeEntryPoint)));
  if (entry == nullptr) {
    return base::Error::Wrap(
        "create web view",
        base::Error::FromDetail(std::make_shared<WebViewStartFailure>(name),
                                LastError(std::string("find ") + webview2::kRuntimeEntryPoint)));
  }
  const int type = runtime.fixed ? webview2::kFixedVersionRuntime : webview2::kInstalledRuntime;
  // No options object, as through the loader: the runtime's defaults apply.
  return Create(
      options,
      [entry, type](LPCWSTR data,
                    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return entry(true, type, data, nullptr, handler);
      },
      name);
}

}  // namespace platform::win32

namespace platform {

base::Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options) {
  return win32::CreateWebViewForProgram(options, win32::ProgramFolder());
}

}  // namespace platform
