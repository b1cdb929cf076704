// The Windows side of the end-to-end runs under Wine, besides the program itself:
//   wine_helper window SECONDS   a focused full-screen window painted with the known halves
//                                picture (left white, right black); reports "ready" and every
//                                key it receives on standard error, ends after SECONDS
//   wine_helper add-root FILE    adds the certificate in FILE (PEM or DER) to the current user's
//   wine_helper remove-root FILE trusted roots (the Windows certificate store), or removes it
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      RECT left = r, right = r;
      left.right = r.right / 2;
      right.left = r.right / 2;
      FillRect(dc, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      FillRect(dc, &right, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      std::fprintf(stderr, "%s sc=0x%02x vk=0x%02x\n", msg == WM_KEYDOWN ? "keydown" : "keyup",
                   static_cast<unsigned>((l >> 16) & 0xff), static_cast<unsigned>(w));
      std::fflush(stderr);
      return 0;
    case WM_TIMER:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int Window(int seconds) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"CorvaneE2EHalves";
  if (RegisterClassExW(&wc) == 0) return 1;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"halves", WS_POPUP, 0, 0, w, h,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  SetTimer(hwnd, 1, static_cast<UINT>(seconds) * 1000, nullptr);
  std::fprintf(stderr, "ready %dx%d\n", w, h);
  std::fflush(stderr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  DestroyWindow(hwnd);
  return 0;
}

int Root(bool add, const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.rfind("-----BEGIN", 0) == 0) {  // PEM: its base64 body
    DWORD size = 0;
    if (!CryptStringToBinaryA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
      der.clear();
    } else {
      std::string bin(size, '\0');
      CryptStringToBinaryA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64HEADER,
                           reinterpret_cast<BYTE*>(bin.data()), &size, nullptr, nullptr);
      der = bin.substr(0, size);
    }
  }
  if (der.empty()) {
    std::fprintf(stderr, "cannot read a certificate from %s\n", file);
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "open store: %lu\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT cert = nullptr;
  BOOL ok = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &cert);
  if (ok && !add)
    ok = CertDeleteCertificateFromStore(cert);  // frees the context
  else if (cert != nullptr)
    CertFreeCertificateContext(cert);
  if (!ok) std::fprintf(stderr, "%s root: %lu\n", add ? "add" : "remove", GetLastError());
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}

int CountRoots() {
  for (int kind = 0; kind < 2; ++kind) {
    HCERTSTORE store = kind == 0 ? CertOpenSystemStoreW(0, L"ROOT")
                                 : CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                 CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    int n = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
      ++n;
      char name[256];
      CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
      if (std::strstr(name, "corvane")) std::fprintf(stderr, "kind %d: %s\n", kind, name);
    }
    std::fprintf(stderr, "kind %d: %d\n", kind, n);
    CertCloseStore(store, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "count-roots") == 0) return CountRoots();
  if (argc == 3 && std::strcmp(argv[1], "window") == 0) return Window(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "add-root") == 0) return Root(true, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "remove-root") == 0) return Root(false, argv[2]);
  std::fprintf(stderr, "usage: wine_helper window SECONDS | add-root FILE | remove-root FILE\n");
  return 2;
}
