#include "platform/win32/tray_win32.h"

#include <shellapi.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/window_chrome.h"

namespace platform::win32 {

static_assert(sizeof(NOTIFYICONDATAW) == kNotifyIconDataSize);

struct Win32Tray::Core {
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  bool icon_owned = false;  // loaded from our resources, not the shared system icon
  TrayIconOptions options;

  mutable std::mutex mu;
  bool installed = false;  // guarded by mu
  bool removed = false;    // guarded by mu

  // NIM_ADD or NIM_MODIFY with the full structure; true when the shell took it.
  bool Notify(DWORD message);
  // The taskbar was made again: the icon is added again, or kept when it is still there.
  void AddAgain();
  void HandleTrayMessage(LPARAM lparam);
  void ShowContextMenu();
};

namespace {

// The icons by window, for the window procedure: from Install until Remove, also when the
// shell refused the icon, which the taskbar's re-creation then adds.
struct Registry {
  std::mutex mu;
  std::map<HWND, std::shared_ptr<Win32Tray::Core>> icons;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}

std::shared_ptr<Win32Tray::Core> Find(HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.icons.find(hwnd);
  return it == r.icons.end() ? nullptr : it->second;
}

void OnTrayMessage(HWND hwnd, LPARAM lparam) {
  // Called outside the registry's lock: the menu runs modally in here.
  std::shared_ptr<Win32Tray::Core> core = Find(hwnd);
  if (!core) return;
  {
    std::lock_guard<std::mutex> lock(core->mu);
    if (!core->installed) return;
  }
  core->HandleTrayMessage(lparam);
}

void OnTaskbarCreated(HWND hwnd) {
  if (std::shared_ptr<Win32Tray::Core> core = Find(hwnd)) core->AddAgain();
}

NOTIFYICONDATAW IconData(HWND hwnd) {
  NOTIFYICONDATAW d;
  ZeroMemory(&d, sizeof d);
  d.cbSize = kNotifyIconDataSize;
  d.hWnd = hwnd;
  d.uID = kTrayIconId;
  return d;
}

// The tip in the fixed field: at most 127 units and the terminating zero, never half a pair.
void CopyTip(const std::string& text, wchar_t (&field)[128]) {
  std::wstring w = Widen(text);
  if (w.size() > 127) {
    w.resize(127);
    if (w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
  }
  for (size_t i = 0; i < w.size(); ++i) field[i] = w[i];
  field[w.size()] = L'\0';
}

}  // namespace

TrayFunctions& LoadedTrayFunctions() {
  static TrayFunctions f = [] {
    TrayFunctions t;
    t.shell_notify_icon = &Shell_NotifyIconW;
    t.track_popup_menu = &TrackPopupMenu;
    return t;
  }();
  return f;
}

std::unique_ptr<Win32Tray> Win32Tray::Install(HWND hwnd, TrayIconOptions options) {
  auto core = std::make_shared<Core>();
  core->hwnd = hwnd;
  core->options = std::move(options);
  HANDLE icon = LoadImageW(ProgramModuleHandle(), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0);
  core->icon_owned = icon != nullptr;
  if (icon == nullptr) {
    icon = LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 16, 16, LR_SHARED);
  }
  core->icon = static_cast<HICON>(icon);

  const bool added = core->Notify(NIM_ADD);
  {
    std::lock_guard<std::mutex> lock(core->mu);
    core->installed = added;
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.icons[hwnd] = core;
  }
  SetTrayMessageHandler(&OnTrayMessage);
  SetTaskbarCreatedHandler(&OnTaskbarCreated);
  // An elevated program would not hear the shell's message from the unelevated Explorer.
  ChangeWindowMessageFilterEx(hwnd, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
  return std::unique_ptr<Win32Tray>(new Win32Tray(std::move(core)));
}

Win32Tray::~Win32Tray() {
  Remove();
  if (core_->icon_owned) DestroyIcon(core_->icon);
}

bool Win32Tray::Installed() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->installed;
}

void Win32Tray::Remove() {
  bool was_installed = false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->removed) return;
    core_->removed = true;
    was_installed = core_->installed;
    core_->installed = false;
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.icons.find(core_->hwnd);
    if (it != r.icons.end() && it->second == core_) r.icons.erase(it);
  }
  if (!was_installed) return;
  NOTIFYICONDATAW data = IconData(core_->hwnd);
  LoadedTrayFunctions().shell_notify_icon(NIM_DELETE, &data);
}

void Win32Tray::HandleTrayMessage(LPARAM lparam) { core_->HandleTrayMessage(lparam); }
void Win32Tray::ShowContextMenu() { core_->ShowContextMenu(); }
HICON Win32Tray::icon() const { return core_->icon; }

bool Win32Tray::Core::Notify(DWORD message) {
  NOTIFYICONDATAW data = IconData(hwnd);
  data.uFlags = kTrayIconFlags;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon;
  CopyTip(options.tooltip, data.szTip);
  return LoadedTrayFunctions().shell_notify_icon(message, &data) != FALSE;
}

void Win32Tray::Core::AddAgain() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (removed) return;
  }
  // A refused add may be a second icon of the same id, when the message came without a
  // restart and the shell still has the icon.
  const bool shown = Notify(NIM_ADD) || Notify(NIM_MODIFY);
  std::lock_guard<std::mutex> lock(mu);
  if (!removed) installed = shown;
}

void Win32Tray::Core::HandleTrayMessage(LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case WM_LBUTTONDBLCLK:
      if (options.activate_id != 0 && options.on_command) options.on_command(options.activate_id);
      break;
    case WM_RBUTTONUP:
      ShowContextMenu();
      break;
    default:
      break;  // a single click does nothing
  }
}

void Win32Tray::Core::ShowContextMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const std::vector<TrayMenuItem> items =
      options.menu ? options.menu() : std::vector<TrayMenuItem>{};
  for (const TrayMenuItem& item : items) {
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), Widen(item.text).c_str());
    }
  }
  POINT pt{};
  GetCursorPos(&pt);
  // Without it the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  const int chosen = static_cast<int>(
      LoadedTrayFunctions().track_popup_menu(menu, kTrayMenuFlags, pt.x, pt.y, 0, hwnd, nullptr));
  DestroyMenu(menu);
  if (chosen == 0 || !options.on_command) return;  // dismissed
  for (const TrayMenuItem& item : items) {
    if (item.id != 0 && item.id == chosen) {
      options.on_command(chosen);
      return;
    }
  }
}

void ShowAndFocusWindow(HWND hwnd) {
  if (hwnd == nullptr) return;
  ShowWindow(hwnd, SW_SHOW);
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

}  // namespace platform::win32

namespace platform {

std::unique_ptr<TrayIcon> AddTrayIcon(void* window, TrayIconOptions options) {
  return win32::Win32Tray::Install(static_cast<HWND>(window), std::move(options));
}

}  // namespace platform
