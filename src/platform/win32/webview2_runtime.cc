#include "platform/win32/webview2_runtime.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Join(std::wstring folder, const wchar_t* name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + name;
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

// The folder the registration names, if the value is there and a string.
std::optional<std::wstring> RegisteredFolder(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kWebView2ClientStateKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> folder;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, kWebView2FolderValue, nullptr, &type, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    if (RegQueryValueExW(key, kWebView2FolderValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &got) == ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), got / sizeof(wchar_t)));
      if (!value.empty()) folder = std::move(value);
    }
  }
  RegCloseKey(key);
  return folder;
}

// The numbers of a dotted version ("120.0.2210.91"), for ordering folder names.
std::vector<unsigned long> VersionNumbers(std::wstring_view text) {
  std::vector<unsigned long> numbers;
  unsigned long n = 0;
  bool digits = false;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      n = n * 10 + static_cast<unsigned long>(c - L'0');
      digits = true;
    } else if (c == L'.' && digits) {
      numbers.push_back(n);
      n = 0;
      digits = false;
    } else {
      break;
    }
  }
  if (digits) numbers.push_back(n);
  return numbers;
}

// The newest fixed-version runtime expanded into program_dir, if any.
std::optional<std::wstring> FixedRuntimeBeside(const std::wstring& program_dir) {
  if (program_dir.empty()) return std::nullopt;  // not the current folder
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(Join(program_dir, kFixedRuntimePrefix).append(L"*").c_str(),
                              FindExInfoBasic, &found, FindExSearchLimitToDirectories, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> best;
  std::vector<unsigned long> best_version;
  const size_t prefix = wcslen(kFixedRuntimePrefix);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    const std::wstring folder = Join(program_dir, found.cFileName);
    if (!IsFile(Join(folder, kWebView2RuntimeDll))) continue;
    std::vector<unsigned long> version =
        VersionNumbers(std::wstring_view(found.cFileName + prefix));
    if (!best || version > best_version) {
      best = folder;
      best_version = std::move(version);
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return best;
}

}  // namespace

base::Result<WebView2Runtime> FindWebView2Runtime(const std::wstring& program_dir) {
  if (std::optional<std::wstring> folder = Variable(kWebView2FolderVariable);
      folder && !folder->empty()) {
    const std::wstring dll = Join(*folder, kWebView2RuntimeDll);
    if (!IsFile(dll)) {
      return base::Error::New("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names " + Narrow(*folder) +
                              ", which holds no " + Narrow(kWebView2RuntimeDll));
    }
    return WebView2Runtime{dll, true, "the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names"};
  }
  if (std::optional<std::wstring> folder = FixedRuntimeBeside(program_dir)) {
    return WebView2Runtime{Join(*folder, kWebView2RuntimeDll), true,
                           "the fixed-version runtime beside the program"};
  }
  struct Place {
    HKEY root;
    REGSAM view;
    const char* where;
  };
  // The installer registers a per-machine runtime in the 32-bit view (WOW6432Node); the
  // 64-bit view and the per-user key are read as well, per-machine first.
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "the per-machine registration (32-bit view)"},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "the per-machine registration (64-bit view)"},
      {HKEY_CURRENT_USER, KEY_WOW64_32KEY, "the per-user registration (32-bit view)"},
      {HKEY_CURRENT_USER, KEY_WOW64_64KEY, "the per-user registration (64-bit view)"},
  };
  std::string stale;
  for (const Place& p : places) {
    std::optional<std::wstring> folder = RegisteredFolder(p.root, p.view);
    if (!folder) continue;
    const std::wstring dll = Join(*folder, kWebView2RuntimeDll);
    if (IsFile(dll)) return WebView2Runtime{dll, false, p.where};
    // An update or removal that left the value behind: the next place may still hold one.
    if (stale.empty())
      stale = "; " + std::string(p.where) + " names " + Narrow(*folder) + ", which holds no " +
              Narrow(kWebView2RuntimeDll);
  }
  return base::Error::New(
      "no fixed-version runtime beside the program and no Evergreen runtime "
      "registered" +
      stale);
}

}  // namespace platform::win32
