// Reference counting for the test stand-ins of the WebView2 runtime's objects (the fake runtime
// linked into the tests and the fake loader DLL): each answers only for the interface it is.
// Single-threaded, as the runtime's objects are used on the window thread only.
#pragma once

#include <windows.h>

namespace platform::win32::test {

template <typename Interface>
class Fake : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  virtual ~Fake() = default;

 private:
  ULONG refs_ = 1;
};

}  // namespace platform::win32::test
