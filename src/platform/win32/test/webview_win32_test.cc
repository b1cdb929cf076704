#include "platform/win32/webview_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/win32/syserror.h"
#include "platform/win32/test/test_support.h"
#include "platform/win32/test/webview_fake_runtime.h"
#include "platform/win32/webview2_api.h"

namespace platform::win32 {
namespace {

int ThreadsOfThisProcess() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
  return n;
}

int WindowsOfThisThread() {
  int n = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND, LPARAM count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

// True when this thread is still in a single-threaded COM apartment (one left open would make
// the multithreaded one unavailable).
bool ApartmentLeftOpen() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == RPC_E_CHANGED_MODE;
}

bool QuitQueued() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

WebViewOptions Options() {
  WebViewOptions o;
  o.title = "Corvane";
  o.width = 960;
  o.height = 680;
  o.data_path = test::MakeTempDir();
  return o;
}

// The text of a failed call's HRESULT.
std::string Hr(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, ": HRESULT 0x%08lX", static_cast<unsigned long>(hr));
  return ErrorText(static_cast<unsigned long>(hr)) + code;
}

// What a failed creation must leave: no window, no thread, no COM apartment, no quit message.
void ExpectNothingLeft(int threads_before) {
  EXPECT_EQ(WindowsOfThisThread(), 0);
  EXPECT_EQ(FindWindowW(L"CorvaneMainWindow", nullptr), nullptr);
  EXPECT_LE(ThreadsOfThisProcess(), threads_before);
  EXPECT_FALSE(ApartmentLeftOpen());
  EXPECT_FALSE(QuitQueued());
}

TEST(WebViewWin32Test, WithoutTheRuntimeCreationFailsAndLeavesNothing) {
  if (!test::RunningUnderWine()) GTEST_SKIP() << "a real Windows may have the runtime";
  const WebViewOptions options = Options();
  const int threads = ThreadsOfThisProcess();
  auto view = CreateWebView(options);
  ASSERT_FALSE(view.ok());
  const std::string text = view.error().Text();
  EXPECT_EQ(text.rfind("create web view: no WebView2 runtime: no WebView2Loader.dll beside the "
                       "program: ",
                       0),
            0u)
      << text;
  EXPECT_EQ(view.error().As<WebViewStartFailure>(), nullptr) << "missing, not failing";
  ExpectNothingLeft(threads);
  test::RemoveTree(options.data_path);
}

// A loader that is there but whose runtime fails at one step or another.
TEST(WebViewWin32Test, RuntimeFailuresEndCreationCleanly) {
  const std::string loader = test::ProgramDir() + "fake-webview2\\WebView2Loader.dll";
  struct Case {
    const char* mode;
    std::string error;
  };
  const std::string failed =
      "create web view: the WebView2 runtime, through " + loader + ", did not start: ";
  const Case cases[] = {
      {"refuse",
       failed + "start the WebView2 runtime: " + Hr(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))},
      {"fail-later",
       failed + "create the WebView2 environment: " + Hr(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))},
      // The environment came, and the controller for our window failed.
      {"no-controller", failed + "create the WebView2 controller: " + Hr(E_ABORT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::SavedEnv mode("CORVANE_FAKE_WEBVIEW2", c.mode);
    const WebViewOptions options = Options();
    const int threads = ThreadsOfThisProcess();
    auto view = CreateWebViewWithLoader(options, loader);
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error().Text(), c.error);
    EXPECT_NE(view.error().As<WebViewStartFailure>(), nullptr);
    ExpectNothingLeft(threads);
    test::RemoveTree(options.data_path);
  }
}

// The window over a stand-in runtime: bindings, the page's calls and their answers, posted
// tasks, the close and maximise hooks, the end of the loop and the release of the browser.
TEST(WebViewWin32Test, BridgeAndWindowOverTheRuntime) {
  test::FakeRuntime rt;
  test::FakeRuntime::Install(&rt);
  WebViewOptions options = Options();
  auto created = CreateWebViewWithRuntime(options, &test::FakeRuntime::CreateEnvironment);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  std::unique_ptr<WebView> view = std::move(created).value();
  auto* hwnd = static_cast<HWND>(view->NativeWindow());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(rt.dev_tools, FALSE) << "developer tools only in debug mode";
  EXPECT_EQ(rt.context_menus, FALSE);
  EXPECT_EQ(rt.visible, TRUE);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(rt.bounds.right - rt.bounds.left, client.right - client.left) << "fills the window";
  ASSERT_EQ(rt.added_scripts.size(), 1u) << "the page bridge";
  EXPECT_NE(rt.added_scripts[0].find(L"window!==window.top"), std::wstring::npos)
      << "the top-level document only";
  ASSERT_NE(rt.message_handler, nullptr);
  // Nothing is loaded yet: no navigation is the window's own.
  EXPECT_FALSE(rt.PageNavigates(L"about:blank"));

  const DWORD window_thread = GetCurrentThreadId();
  ASSERT_FALSE(view->Bind("add", [](const std::string& args, WebView::Reply reply) {
    EXPECT_EQ(args, R"([1,"둘"])");
    reply(std::string("3"));
  }));
  ASSERT_FALSE(view->Bind("fail", [](const std::string&, WebView::Reply reply) {
    reply(base::Error::Wrap("save", base::Error::New("disk full")));
  }));
  ASSERT_FALSE(view->Bind("drop", [](const std::string&, WebView::Reply) {}));
  ASSERT_FALSE(view->Bind("fromThread", [](const std::string&, WebView::Reply reply) {
    std::thread([reply] { reply(std::string("\"late\"")); }).join();
  }));
  EXPECT_EQ(view->Bind("add", [](const std::string&, WebView::Reply) {}).Text(), "already bound");
  EXPECT_TRUE(view->Bind("x'y", [](const std::string&, WebView::Reply) {}));
  ASSERT_EQ(rt.added_scripts.size(), 5u);
  EXPECT_NE(rt.added_scripts[1].find(L"window['add']=function(){"), std::wstring::npos);

  // The document waits for the runtime to confirm every script.
  view->LoadHtml("<p>문서");
  EXPECT_TRUE(rt.loaded_documents.empty());
  rt.ConfirmScripts();
  EXPECT_EQ(rt.loaded_documents, std::vector<std::wstring>{L"<p>문서"});

  // Within the document only: neither another document (a blank or a data one included) nor
  // a page from elsewhere gets the page's functions, nor a window of its own.
  EXPECT_TRUE(rt.PageNavigates(L"about:blank#settings"));
  EXPECT_FALSE(rt.PageNavigates(L"about:blank"));
  EXPECT_FALSE(rt.PageNavigates(L"data:text/html;charset=utf-8,%3Cp%3E"));
  EXPECT_FALSE(rt.PageNavigates(L"https://example.com/"));
  EXPECT_FALSE(rt.PageNavigates(L"file:///C:/Windows/win.ini"));
  EXPECT_FALSE(rt.PageNavigates(L"about:blankx#y"));
  EXPECT_TRUE(rt.PageOpensWindow(L"https://example.com/")) << "handled: nothing opens";
  EXPECT_TRUE(rt.PageOpensWindow(L"about:blank"));

  rt.PageSends(L"1\nadd\n[1,\"둘\"]");
  rt.PageSends(L"2\nfail\n[]");
  rt.PageSends(L"3\ndrop\n[]");
  rt.PageSends(L"4\nnope\n[]");
  rt.PageSends(L"5\nadd\n{}");
  rt.PageSends(L"6\nfromThread\n[]");
  rt.PageSends(L"not the bridge's");
  // Calls from any other document go unanswered.
  rt.PageSends(L"7\nadd\n[1,\"둘\"]", L"https://example.com/");
  rt.PageSends(L"7\nadd\n[1,\"둘\"]", L"data:text/html,x");
  // The runtime may start a string document's navigation under a data address instead.
  rt.string_document_uri = L"data:text/html;charset=utf-8,%3Cp%3E2";
  view->LoadHtml("<p>2");
  EXPECT_EQ(rt.loaded_documents.size(), 2u);
  rt.PageSends(L"8\nadd\n[1,\"둘\"]", rt.string_document_uri);
  rt.PageSends(L"9\nadd\n[1,\"둘\"]", L"data:text/html,x");
  EXPECT_TRUE(rt.page_messages.empty()) << "answers go through the window's queue";
  view->Eval("window.__corvaneState && window.__corvaneState({});");
  EXPECT_EQ(rt.executed_scripts,
            std::vector<std::wstring>{L"window.__corvaneState && window.__corvaneState({});"});

  std::atomic<int> ran{0};
  std::atomic<bool> wrong_thread{false};
  std::thread([&] {
    for (int i = 0; i < 100; ++i) {
      view->Post([&] {
        if (GetCurrentThreadId() != window_thread) wrong_thread = true;
        ++ran;
      });
    }
  }).join();

  std::vector<bool> maximized;
  view->SetOnMaximizedChange([&](bool m) { maximized.push_back(m); });
  int asked = 0;
  view->SetOnCloseRequest([&] { return ++asked == 1; });  // the first close is swallowed
  view->Post([&] {
    EXPECT_EQ(
        rt.page_messages,
        (std::vector<std::wstring>{
            L"1\nok\n3", L"2\nerr\nsave: disk full",
            L"3\nerr\nthe call was dropped without an answer", L"4\nerr\nunknown function: nope",
            L"5\nerr\nadd: the arguments are not an array", L"6\nok\n\"late\"", L"8\nok\n3"}));
    EXPECT_EQ(ran, 100);
    view->ToggleMaximize();
    EXPECT_TRUE(view->IsMaximized());
    view->ToggleMaximize();
    EXPECT_FALSE(view->IsMaximized());
    view->SetMinimumSize(800, 600);
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 800);
    EXPECT_EQ(limits.ptMinTrackSize.y, 600);
    const int focus_moves = rt.focus_moves;
    view->ShowAndFocus();
    EXPECT_GT(rt.focus_moves, focus_moves) << "the keyboard goes to the page";
    SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
    EXPECT_GT(rt.focus_moves, focus_moves + 1);
    view->RequestClose();
    view->Post([&] {
      EXPECT_EQ(asked, 1);
      EXPECT_TRUE(IsWindow(hwnd)) << "a swallowed close keeps the window";
      view->RequestClose();
    });
  });
  view->Run();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(wrong_thread);
  EXPECT_EQ(view->NativeWindow(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_GE(maximized.size(), 2u);
  EXPECT_TRUE(maximized[maximized.size() - 2]);
  EXPECT_FALSE(maximized.back());

  // After the loop: posts are dropped, and the browser is closed with the view.
  bool late = false;
  view->Post([&] { late = true; });
  view.reset();
  EXPECT_TRUE(rt.closed);
  EXPECT_EQ(rt.message_handler, nullptr) << "the page-call listener was removed";
  EXPECT_EQ(rt.navigation_handler, nullptr);
  EXPECT_EQ(rt.new_window_handler, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_FALSE(late);
  EXPECT_FALSE(QuitQueued());
  EXPECT_FALSE(ApartmentLeftOpen());
  test::FakeRuntime::Install(nullptr);
  test::RemoveTree(options.data_path);
}

// The vtable slot of a virtual method, from its member pointer as GCC and Clang lay it out
// (the Itanium C++ ABI: one plus the slot's byte offset).
template <typename Method>
long Slot(Method method) {
  struct Representation {
    ptrdiff_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &method, sizeof r);
  return static_cast<long>((r.ptr - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

// The slots of every method the window calls, as the runtime's interface definitions number
// them (IUnknown's three first): a second statement of the declarations' order.
TEST(WebViewWin32Test, DeclaredMethodsSitInTheRuntimesSlots) {
  namespace w = webview2;
  EXPECT_EQ(Slot(&w::ICoreWebView2Environment::CreateCoreWebView2Controller), 3);
  EXPECT_EQ(Slot(&w::ICoreWebView2Controller::put_IsVisible), 4);
  EXPECT_EQ(Slot(&w::ICoreWebView2Controller::put_Bounds), 6);
  EXPECT_EQ(Slot(&w::ICoreWebView2Controller::MoveFocus), 12);
  EXPECT_EQ(Slot(&w::ICoreWebView2Controller::Close), 24);
  EXPECT_EQ(Slot(&w::ICoreWebView2Controller::get_CoreWebView2), 25);
  EXPECT_EQ(Slot(&w::ICoreWebView2::get_Settings), 3);
  EXPECT_EQ(Slot(&w::ICoreWebView2::NavigateToString), 6);
  EXPECT_EQ(Slot(&w::ICoreWebView2::add_NavigationStarting), 7);
  EXPECT_EQ(Slot(&w::ICoreWebView2::remove_NavigationStarting), 8);
  EXPECT_EQ(Slot(&w::ICoreWebView2NavigationStartingEventArgs::get_Uri), 3);
  EXPECT_EQ(Slot(&w::ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8);
  EXPECT_EQ(Slot(&w::ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27);
  EXPECT_EQ(Slot(&w::ICoreWebView2::ExecuteScript), 29);
  EXPECT_EQ(Slot(&w::ICoreWebView2::PostWebMessageAsString), 33);
  EXPECT_EQ(Slot(&w::ICoreWebView2::add_WebMessageReceived), 34);
  EXPECT_EQ(Slot(&w::ICoreWebView2::remove_WebMessageReceived), 35);
  EXPECT_EQ(Slot(&w::ICoreWebView2::add_NewWindowRequested), 44);
  EXPECT_EQ(Slot(&w::ICoreWebView2::remove_NewWindowRequested), 45);
  EXPECT_EQ(Slot(&w::ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6);
  EXPECT_EQ(Slot(&w::ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3);
  EXPECT_EQ(Slot(&w::ICoreWebView2Settings::put_IsStatusBarEnabled), 10);
  EXPECT_EQ(Slot(&w::ICoreWebView2Settings::put_AreDevToolsEnabled), 12);
  EXPECT_EQ(Slot(&w::ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14);
  EXPECT_EQ(Slot(&w::ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5);
  EXPECT_EQ(Slot(&w::ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3);
}

}  // namespace
}  // namespace platform::win32
