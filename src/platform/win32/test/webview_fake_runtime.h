// A stand-in WebView2 runtime inside the test program: its environment, controller, web view
// and settings record what the window asks of them, and the test plays the page's side.
// Window thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/webview2_api.h"

namespace platform::win32::test {

struct FakeRuntime {
  // What the window did.
  std::vector<std::wstring> added_scripts;
  std::vector<std::wstring> executed_scripts;
  std::vector<std::wstring> loaded_documents;
  std::vector<std::wstring> page_messages;  // answers posted to the page
  int dev_tools = -1, context_menus = -1, status_bar = -1, visible = -1;
  RECT bounds{};
  int focus_moves = 0;
  bool closed = false;
  HWND parent = nullptr;  // the window the controller was made for
  webview2::ICoreWebView2WebMessageReceivedEventHandler* message_handler = nullptr;
  webview2::ICoreWebView2NavigationStartingEventHandler* navigation_handler = nullptr;
  webview2::ICoreWebView2NewWindowRequestedEventHandler* new_window_handler = nullptr;
  // The address under which a document loaded from a string starts its navigation.
  std::wstring string_document_uri = L"about:blank";
  std::vector<webview2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>
      unconfirmed_scripts;

  // The runtime confirms every script added so far.
  void ConfirmScripts();
  // The document at source posts a string message.
  void PageSends(const std::wstring& text, const std::wstring& source = L"about:blank");
  // The page starts a navigation; true when the window let it go ahead.
  bool PageNavigates(const std::wstring& uri);
  // The page opens a window; true when the window handled it (and so nothing opens).
  bool PageOpensWindow(const std::wstring& uri);

  // The loader's entry point; it answers at once, through the FakeRuntime of Install.
  static HRESULT STDAPICALLTYPE
  CreateEnvironment(LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options,
                    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  static void Install(FakeRuntime* runtime);
  // The environment handler gets the environment of the FakeRuntime of Install.
  static void CompleteEnvironment(
      webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
};

}  // namespace platform::win32::test
