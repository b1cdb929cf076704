// Direct access to the Windows clipboard for tests: what another program would put there.
#pragma once

#include <memory>
#include <string>

#include "platform/process.h"

namespace platform::win32::test {

// Puts a CF_UNICODETEXT block of exactly these bytes on the clipboard.
bool PutUnicodeBlock(const std::string& bytes);
// Puts only a bitmap on the clipboard.
bool PutBitmapOnly();
bool EmptyTheClipboard();
// The CF_UNICODETEXT block as bytes, or "<none>".
std::string UnicodeBlock();
// Another program that holds the clipboard open until the object is destroyed, for a window of
// its own or without an owner window.
class ClipboardHolder {
 public:
  explicit ClipboardHolder(bool with_window);
  ~ClipboardHolder();
  bool holding() const { return holding_; }

 private:
  std::unique_ptr<platform::Process> child_;
  bool holding_ = false;
};

}  // namespace platform::win32::test
