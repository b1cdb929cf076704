#include "time_code.h"

#include <X11/Xlib.h>

#include <vector>

namespace bench {
namespace {

uint16_t Check(uint32_t value) {
  // CRC-16/CCITT over the three value bytes.
  uint16_t crc = 0xffff;
  for (int i = 2; i >= 0; --i) {
    crc ^= static_cast<uint16_t>(((value >> (8 * i)) & 0xff) << 8);
    for (int b = 0; b < 8; ++b) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint64_t Bits(uint32_t value) {
  return (static_cast<uint64_t>(value & kCodeMask) << 16) | Check(value & kCodeMask);
}

}  // namespace

uint32_t NowCode() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint32_t>(ms) & kCodeMask;
}

int64_t CodeAge(uint32_t code, uint32_t now) {
  return static_cast<int64_t>((now - code) & kCodeMask);
}

std::optional<uint32_t> ReadCode(const uint8_t* bgra, int width, int height) {
  if (width < kCodeX + kCodeBits * kBlock || height < kCodeY + kBlock) return std::nullopt;
  uint64_t bits = 0;
  for (int i = 0; i < kCodeBits; ++i) {
    // The mean of the block's middle, away from its edges where coding blurs.
    const int x0 = kCodeX + i * kBlock + kBlock / 4, y0 = kCodeY + kBlock / 4;
    int sum = 0;
    for (int y = y0; y < y0 + kBlock / 2; ++y) {
      for (int x = x0; x < x0 + kBlock / 2; ++x) {
        const uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
        sum += (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8;  // luma
      }
    }
    const int mean = sum / (kBlock / 2 * kBlock / 2);
    // A block that is neither clearly black nor clearly white was caught mid-repaint.
    if (mean > 64 && mean < 192) return std::nullopt;
    bits = (bits << 1) | (mean >= 128 ? 1 : 0);
  }
  const uint32_t value = static_cast<uint32_t>(bits >> 16) & kCodeMask;
  if (Bits(value) != bits) return std::nullopt;
  return value;
}

base::Result<std::unique_ptr<Painter>> Painter::Start(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return base::Error::New("painter: cannot open " + display);
  std::unique_ptr<Painter> p(new Painter);
  p->dpy_ = dpy;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(dpy, screen);
  p->win_ = XCreateWindow(dpy, RootWindow(dpy, screen), kCodeX, kCodeY, kCodeBits * kBlock, kBlock,
                          0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, p->win_);
  XSync(dpy, False);
  p->thread_ = std::thread([raw = p.get()] { raw->Run(); });
  return p;
}

void Painter::Run() {
  Display* dpy = static_cast<Display*>(dpy_);
  const int screen = DefaultScreen(dpy);
  GC gc = XCreateGC(dpy, win_, 0, nullptr);
  const unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
  uint32_t shown = ~0u;
  auto raised = std::chrono::steady_clock::now();
  std::vector<XRectangle> ones, zeros;
  while (!stop_.load()) {
    const uint32_t code = NowCode();
    if (code != shown) {
      shown = code;
      const uint64_t bits = Bits(code);
      ones.clear();
      zeros.clear();
      for (int i = 0; i < kCodeBits; ++i) {
        XRectangle r{static_cast<short>(i * kBlock), 0, kBlock, kBlock};
        ((bits >> (kCodeBits - 1 - i)) & 1 ? ones : zeros).push_back(r);
      }
      XSetForeground(dpy, gc, white);
      XFillRectangles(dpy, win_, gc, ones.data(), static_cast<int>(ones.size()));
      XSetForeground(dpy, gc, black);
      XFillRectangles(dpy, win_, gc, zeros.data(), static_cast<int>(zeros.size()));
      // Another window may have come up above the row meanwhile.
      if (std::chrono::steady_clock::now() - raised > std::chrono::milliseconds(200)) {
        XRaiseWindow(dpy, win_);
        raised = std::chrono::steady_clock::now();
      }
      // Sent without waiting for the server's round trip: the server shows requests in order, so
      // the code on the screen is the latest it has taken either way.
      XFlush(dpy);
    }
    // The code changes once a millisecond: sleep until the next one. A tighter loop (waking
    // every 200 us, a round trip to the server after each repaint) costs the better part of a
    // core, mostly in the kernel: on two cores that load would swamp both paths' figures.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::milliseconds>(now) + std::chrono::milliseconds(1)));
  }
  XFreeGC(dpy, gc);
}

Painter::~Painter() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (dpy_ != nullptr) XCloseDisplay(static_cast<Display*>(dpy_));
}

}  // namespace bench
