#include "platform/win32/test/clipboard_support.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/test/test_support.h"

namespace platform::win32::test {

bool PutUnicodeBlock(const std::string& bytes) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  bool ok = false;
  if (block != nullptr) {
    if (void* p = GlobalLock(block)) {
      if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
      GlobalUnlock(block);
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    if (!ok) GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

bool PutBitmapOnly() {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
  ReleaseDC(nullptr, screen);
  const bool ok = bmp != nullptr && SetClipboardData(CF_BITMAP, bmp) != nullptr;
  CloseClipboard();
  return ok;
}

bool EmptyTheClipboard() {
  if (!OpenClipboard(nullptr)) return false;
  const bool ok = EmptyClipboard();
  CloseClipboard();
  return ok;
}

std::string UnicodeBlock() {
  if (!OpenClipboard(nullptr)) return "<cannot open>";
  std::string out = "<none>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const void* p = GlobalLock(h)) {
      out.assign(static_cast<const char*>(p), GlobalSize(h));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

ClipboardHolder::ClipboardHolder(bool with_window) {
  platform::ProcessOptions o;
  o.program = ProgramDir() + "win32_test_child.exe";
  o.args = {"hold-clipboard"};
  if (with_window) o.args.push_back("window");
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) return;
  child_ = std::move(p).value();
  char buf[8];
  auto n = child_->Stdout()->Read(buf, 4);
  holding_ = n.ok() && std::string(buf, *n) == "open";
}

ClipboardHolder::~ClipboardHolder() {
  if (!child_) return;
  child_->CloseStdin();
  child_->Wait();
}

}  // namespace platform::win32::test
