// Finding and starting the WebView2 runtime without WebView2Loader.dll: a stand-in for the
// runtime's own library, installed and registered in this Wine prefix as the real runtime's
// installer does it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/test/test_support.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/webview_win32.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

// One place a runtime can be registered: a root key plus the WOW64 flag that picks its 32-bit or
// 64-bit view. Register and Unregister pass the same flag, so what one writes the other removes.
struct View {
  HKEY root;
  REGSAM view;
};
const View kMachine32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
const View kMachine64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
const View kUser{HKEY_CURRENT_USER, KEY_WOW64_64KEY};

// The result is ignored because the key is usually absent. RegDeleteKeyExW refuses a key that has
// subkeys, which is enough here as Register writes only a value.
void Unregister(View v) { RegDeleteKeyExW(v.root, kWebView2ClientStateKey, v.view, 0); }

// The value the Evergreen installer writes: the runtime's version folder.
void Register(View v, const std::string& folder) {
  HKEY key = nullptr;
  // ASSERT_EQ returns from this helper alone, so the helper must return void, and a failure here
  // leaves no key open to close.
  ASSERT_EQ(RegCreateKeyExW(v.root, kWebView2ClientStateKey, 0, nullptr, 0, KEY_SET_VALUE | v.view,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // REG_SZ data is counted in bytes and includes the terminating null: a folder of 5 characters is
  // written as (5 + 1) * 2 = 12 bytes.
  const std::wstring w = Widen(folder);
  EXPECT_EQ(
      RegSetValueExW(key, kWebView2FolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                     static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// Puts the stand-in where a runtime's library goes under folder.
void InstallStandIn(const std::string& folder) {
  // copy_file does not create parent folders, so the whole path has to exist first;
  // create_directories accepts one that is already there.
  const fs::path x64 = fs::path(Widen(folder)) / L"EBWebView" / L"x64";
  fs::create_directories(x64);
  // Built beside the test program, in a folder of its own.
  const std::string built = test::ProgramDir() + "stand-in-runtime\\EmbeddedBrowserWebView.dll";
  fs::copy_file(fs::path(Widen(built)), x64 / L"EmbeddedBrowserWebView.dll",
                fs::copy_options::overwrite_existing);
}

// Must spell the same path that InstallStandIn fills, with backslashes throughout, because the
// tests compare it as text with the library path the search reports.
std::string DllIn(const std::string& folder) {
  return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string, so a
// log that was never written shows up as a failed comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(fs::path(Widen(path)), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every case starts and ends with no registration, no override and no stand-in's choice.
class WebViewRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives the process, so a run that was cut short may have left a registration
    // behind.
    for (View v : {kMachine32, kMachine64, kUser}) Unregister(v);
    dir_ = test::MakeTempDir();
    // Stands for the program's folder in the calls under test, so what lies beside the real test
    // program has no influence.
    program_dir_ = dir_ + "\\program";
    fs::create_directories(fs::path(Widen(program_dir_)));
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT has left the test body early, which makes this the
    // dependable place to clear the registry.
    for (View v : {kMachine32, kMachine64, kUser}) Unregister(v);
    test::RemoveTree(dir_);  // a stand-in still loaded stays behind
  }
  // A version folder of the Evergreen runtime, as its installer lays it out.
  std::string Evergreen(const std::string& name, bool with_library = true) {
    // The version is the same for each folder, so name alone keeps them apart. With with_library
    // false the folder exists but holds no library, which is what a stale registration points to.
    const std::string folder = dir_ + "\\" + name + "\\EdgeWebView\\Application\\120.0.2210.91";
    fs::create_directories(fs::path(Widen(folder)));
    if (with_library) InstallStandIn(folder);
    return folder;
  }

  // Members are constructed before SetUp and destroyed after TearDown, so these two span the whole
  // case and any SavedEnv inside a test body nests within them.
  test::SavedEnv override_{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr};
  test::SavedEnv mode_{"CORVANE_FAKE_WEBVIEW2", nullptr};
  std::string dir_, program_dir_;
};

TEST_F(WebViewRuntimeTest, FindsTheRegisteredRuntimePerMachineThenPerUserInBothViews) {
  struct Case {
    const char* name;
    std::vector<View> registered;
    std::vector<View> stale;  // registered, with no runtime in the folder
    const char* where;        // nullptr: none found
  };
  // The "per-machine first" row registers the user's key before the machine's, so the expected
  // result cannot come from the order of registration.
  const Case cases[] = {
      {"per-machine, 32-bit view", {kMachine32}, {}, "the per-machine registration (32-bit view)"},
      {"per-machine, 64-bit view", {kMachine64}, {}, "the per-machine registration (64-bit view)"},
      {"per-user", {kUser}, {}, "the per-user registration"},
      {"per-machine first", {kUser, kMachine32}, {}, "the per-machine registration (32-bit view)"},
      {"a stale registration is passed over", {kUser}, {kMachine32}, "the per-user registration"},
      {"only a stale registration", {}, {kMachine32}, nullptr},
      {"nothing registered", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table. Without this, the first row's per-machine key would
    // still be there in the "per-user" row and would win with the first row's folder.
    for (View v : {kMachine32, kMachine64, kUser}) Unregister(v);
    const std::string folder = Evergreen(c.name);
    const std::string stale = Evergreen(std::string(c.name) + " stale", false);
    for (View v : c.registered) Register(v, folder);
    for (View v : c.stale) Register(v, stale);
    base::Result<WebView2Runtime> found = FindWebView2Runtime(Widen(program_dir_));
    if (c.where == nullptr) {
      ASSERT_FALSE(found.ok());
      const std::string text = found.error().Text();
      // rfind with position 0 can match only at the start, so this is a prefix test; the message
      // may go on with the folders that were rejected.
      EXPECT_EQ(text.rfind("no fixed-version runtime beside the program and no Evergreen runtime "
                           "registered",
                           0),
                0u)
          << text;
      // A registration that was passed over must be named in the error together with the reason,
      // so that it can be told from having none.
      if (!c.stale.empty()) {
        EXPECT_NE(text.find(stale + ", which holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll"),
                  std::string::npos)
            << text;
      }
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().Text();
    EXPECT_EQ(Narrow(found->dll), DllIn(folder));
    EXPECT_FALSE(found->fixed);
    EXPECT_EQ(found->where.rfind(c.where, 0), 0u) << found->where;
  }
}

TEST_F(WebViewRuntimeTest, TheOverrideAndAFixedVersionBesideTheProgramComeBeforeTheRegistry) {
  // A valid registration stays in place for the whole test, so each later result shows that
  // something else outranked it.
  Register(kMachine32, Evergreen("installed"));

  // Fixed-version archives expanded beside the program: the newest version is taken.
  const std::string old_fixed =
      program_dir_ + "\\Microsoft.WebView2.FixedVersionRuntime.9.0.1.2.x64";
  const std::string new_fixed =
      program_dir_ + "\\Microsoft.WebView2.FixedVersionRuntime.10.0.1.1.x64";
  InstallStandIn(old_fixed);
  InstallStandIn(new_fixed);
  // The highest version has a folder but no library. The search has to pass over it and settle on
  // 10.0.1.1.
  fs::create_directories(
      fs::path(Widen(program_dir_ + "\\Microsoft.WebView2.FixedVersionRuntime.11.0.0.0.x64")));
  base::Result<WebView2Runtime> found = FindWebView2Runtime(Widen(program_dir_));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(Narrow(found->dll), DllIn(new_fixed)) << "11 holds no runtime";
  EXPECT_TRUE(found->fixed);

  // The variable comes first of all, and names the only folder looked at.
  const std::string named = dir_ + "\\named";
  InstallStandIn(named);
  test::SavedEnv set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", named.c_str());
  found = FindWebView2Runtime(Widen(program_dir_));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(Narrow(found->dll), DllIn(named));
  EXPECT_TRUE(found->fixed);
  EXPECT_EQ(found->where, "the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names");

  const std::string empty = dir_ + "\\empty";
  fs::create_directories(fs::path(Widen(empty)));
  test::SavedEnv wrong("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", empty.c_str());
  found = FindWebView2Runtime(Widen(program_dir_));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(),
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names " + empty +
                ", which holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

WebViewOptions Options(const std::string& data) {
  WebViewOptions o;
  o.title = "Corvane";
  o.width = 960;
  o.height = 680;
  o.data_path = data;
  return o;
}

// The window starts through the registered runtime's own entry point, with no
// WebView2Loader.dll anywhere, and shows its document until the runtime closes it.
TEST_F(WebViewRuntimeTest, TheWindowStartsThroughTheRegisteredRuntime) {
  struct Case {
    const char* name;
    View view;
    bool override_folder;
    const char* type;
  };
  const Case cases[] = {
      {"per-machine", kMachine32, false, "type=0"},
      {"per-user", kUser, false, "type=0"},
      {"override", kUser, true, "type=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Evergreen(c.name);
    // Declared outside the branch so that the override lasts until the end of this row, through
    // creation and Run.
    std::optional<test::SavedEnv> named;
    if (c.override_folder) {
      named.emplace("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
    } else {
      Register(c.view, folder);
    }
    const std::string log = dir_ + "\\" + c.name + ".log";
    test::SavedEnv log_env("CORVANE_FAKE_WEBVIEW2_LOG", log.c_str());
    test::SavedEnv mode("CORVANE_FAKE_WEBVIEW2", "close-when-loaded");
    const std::string data = dir_ + "\\" + c.name + " profile";
    // A loader beside the program would be used before the registry, and the row would then test
    // the wrong path.
    ASSERT_FALSE(fs::exists(fs::path(Widen(program_dir_)) / L"WebView2Loader.dll"));

    auto created = CreateWebViewForProgram(Options(data), program_dir_);
    ASSERT_TRUE(created.ok()) << created.error().Text();
    std::unique_ptr<WebView> view = std::move(created).value();
    bool called = false;
    ASSERT_FALSE(view->Bind("ping", [&](const std::string&, WebView::Reply reply) {
      called = true;
      reply(std::string("1"));
    }));
    view->LoadHtml("<p>Corvane");
    view->Run();  // until the stand-in closes the window
    EXPECT_EQ(view->NativeWindow(), nullptr);
    view.reset();
    // Comparing the whole log shows that there was exactly one start and one document, and that
    // the data folder arrived unchanged, space included.
    EXPECT_EQ(ReadText(log), "start loader=1 " + std::string(c.type) +
                                 " options=null data=" + data + "\ndocument\n");
    // The per-machine key of the first row would otherwise outrank the per-user key of the second.
    for (View v : {kMachine32, kMachine64, kUser}) Unregister(v);
  }
}

TEST_F(WebViewRuntimeTest, AMissingOrFailingRuntimeIsToldApart) {
  const WebViewOptions options = Options(dir_ + "\\profile");
  auto missing = CreateWebViewForProgram(options, program_dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(),
            "create web view: no WebView2 runtime: no WebView2Loader.dll beside the program: no "
            "fixed-version runtime beside the program and no Evergreen runtime registered");
  // A runtime that is absent carries no WebViewStartFailure, while one that was found but refused
  // does. Callers can tell the two apart by type without reading the text.
  EXPECT_EQ(missing.error().As<WebViewStartFailure>(), nullptr);

  const std::string folder = Evergreen("refusing");
  Register(kUser, folder);
  test::SavedEnv mode("CORVANE_FAKE_WEBVIEW2", "refuse");
  auto refused = CreateWebViewForProgram(options, program_dir_);
  ASSERT_FALSE(refused.ok());
  const std::string text = refused.error().Text();
  ASSERT_NE(refused.error().As<WebViewStartFailure>(), nullptr) << text;
  EXPECT_EQ(text.rfind("create web view: the WebView2 runtime " + DllIn(folder) +
                           " (the per-user registration",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(") did not start: start the WebView2 runtime: "), std::string::npos) << text;
  EXPECT_NE(text.find("HRESULT 0x80070005"), std::string::npos) << text;
  // The failed start must not leave the main window behind.
  EXPECT_EQ(FindWindowW(L"CorvaneMainWindow", nullptr), nullptr);
}

// The SDK's loader, when one is beside the program, comes before the registered runtime.
TEST_F(WebViewRuntimeTest, ALoaderBesideTheProgramIsUsedFirst) {
  Register(kUser, Evergreen("installed"));
  const std::string loader = program_dir_ + "\\WebView2Loader.dll";
  fs::copy_file(fs::path(Widen(test::ProgramDir() + "fake-webview2\\WebView2Loader.dll")),
                fs::path(Widen(loader)));
  test::SavedEnv mode("CORVANE_FAKE_WEBVIEW2", "refuse");
  auto view = CreateWebViewForProgram(Options(dir_ + "\\profile"), program_dir_);
  ASSERT_FALSE(view.ok());
  const std::string text = view.error().Text();
  EXPECT_EQ(text.rfind("create web view: the WebView2 runtime, through " + loader +
                           ", did not "
                           "start: start the WebView2 runtime: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("HRESULT 0x80070032"), std::string::npos) << "the loader's own refusal";
}

}  // namespace
}  // namespace platform::win32
