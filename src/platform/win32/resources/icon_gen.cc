// Draws the program's icon and writes it as a Windows icon file: icon_gen OUT.ico, or one size as
// a PNG image for the Linux desktop's icon theme: icon_gen --png SIZE OUT.png. A build tool that
// runs on the build machine, so it uses only the C++ library and zlib.
//
// The picture: a rounded square in a blue gradient holding a white open ring (a "C"), with a
// teal dot in the ring's opening, the remote end it reaches. 32-bit images of 16, 24, 32, 48,
// 64 and 128 pixels as bitmaps and the 256-pixel one as PNG, as Windows expects them.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

// Paints src over dst (both premultiplied).
Rgba Over(const Rgba& dst, const Rgba& src) {
  const double k = 1 - src.a;
  return {src.r + dst.r * k, src.g + dst.g * k, src.b + dst.b * k, src.a + dst.a * k};
}

Rgba Solid(double r, double g, double b, double coverage) {
  return {r * coverage, g * coverage, b * coverage, coverage};
}

double Mix(double a, double b, double t) { return a + (b - a) * t; }

// Whether the point (x, y) in 0..1 lies inside a rounded square of margin m and radius r.
bool InRoundedSquare(double x, double y, double m, double r) {
  const double lo = m + r;
  const double hi = 1 - m - r;
  const double cx = std::clamp(x, lo, hi);
  const double cy = std::clamp(y, lo, hi);
  if (x < m || x > 1 - m || y < m || y > 1 - m) return false;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr double kPi = 3.14159265358979323846;

// The colour of one sample point; small icons get a thicker ring and no margin so that the
// shape survives at 16 pixels.
Rgba Sample(double x, double y, int size) {
  const bool small = size <= 24;
  const double margin = small ? 0.0 : 1.0 / 16;
  const double radius = small ? 0.2 : 0.22;
  Rgba c;
  if (InRoundedSquare(x, y, margin, radius)) {
    // #3B82F6 at the top to #1E3A8A at the bottom.
    const double t = std::clamp((y - margin) / (1 - 2 * margin), 0.0, 1.0);
    c = Solid(Mix(0x3B, 0x1E, t) / 255, Mix(0x82, 0x3A, t) / 255, Mix(0xF6, 0x8A, t) / 255, 1);
  }
  const double dx = x - 0.5;
  const double dy = y - 0.5;
  const double dist = std::sqrt(dx * dx + dy * dy);
  const double outer = small ? 0.36 : 0.32;
  const double inner = small ? 0.19 : 0.19;
  // The opening faces right: 50 degrees either side of the horizontal.
  const double angle = std::atan2(dy, dx);
  const double opening = 50.0 * kPi / 180;
  if (dist <= outer && dist >= inner && std::abs(angle) > opening) {
    c = Over(c, Solid(1, 1, 1, 1));
  }
  // Round ends on the ring, so that it reads as one stroke.
  const double mid = (outer + inner) / 2;
  const double half = (outer - inner) / 2;
  for (double sign : {-1.0, 1.0}) {
    const double ex = 0.5 + mid * std::cos(sign * opening);
    const double ey = 0.5 + mid * std::sin(sign * opening);
    if ((x - ex) * (x - ex) + (y - ey) * (y - ey) <= half * half) c = Over(c, Solid(1, 1, 1, 1));
  }
  // The dot in the opening: #5EEAD4.
  const double dot_x = 0.5 + (small ? 0.30 : 0.29);
  const double dot_r = small ? 0.11 : 0.085;
  if ((x - dot_x) * (x - dot_x) + dy * dy <= dot_r * dot_r) {
    c = Over(c, Solid(0x5E / 255.0, 0xEA / 255.0, 0xD4 / 255.0, 1));
  }
  return c;
}

// One image, rows top to bottom, RGBA (straight alpha) 8 bits each.
std::vector<uint8_t> Draw(int size) {
  constexpr int kGrid = 6;  // samples per pixel and direction
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgba sum;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          const Rgba s =
              Sample((px + (sx + 0.5) / kGrid) / size, (py + (sy + 0.5) / kGrid) / size, size);
          sum.r += s.r;
          sum.g += s.g;
          sum.b += s.b;
          sum.a += s.a;
        }
      }
      const double n = kGrid * kGrid;
      const double a = sum.a / n;
      uint8_t* p = &out[(static_cast<size_t>(py) * size + px) * 4];
      const auto channel = [&](double premultiplied) {
        return static_cast<uint8_t>(
            std::lround(a > 0 ? std::clamp(premultiplied / n / a, 0.0, 1.0) * 255 : 0));
      };
      p[0] = channel(sum.r);
      p[1] = channel(sum.g);
      p[2] = channel(sum.b);
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  return out;
}

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}
void PutBig32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// A bitmap image of an icon file: the header (height counting the mask too), the colour rows
// bottom-up as BGRA, then the 1-bit mask rows (set where transparent), each padded to 4 bytes.
std::string Bitmap(const std::vector<uint8_t>& rgba, int size) {
  const uint32_t mask_row = ((size + 31) / 32) * 4;
  std::string s;
  Put32(s, 40);
  Put32(s, size);
  Put32(s, size * 2);
  Put16(s, 1);
  Put16(s, 32);
  Put32(s, 0);
  Put32(s, size * size * 4 + mask_row * size);
  for (int i = 0; i < 4; ++i) Put32(s, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      s += static_cast<char>(p[2]);
      s += static_cast<char>(p[1]);
      s += static_cast<char>(p[0]);
      s += static_cast<char>(p[3]);
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    std::string row(mask_row, '\0');
    for (int x = 0; x < size; ++x) {
      if (rgba[(static_cast<size_t>(y) * size + x) * 4 + 3] == 0) {
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    s += row;
  }
  return s;
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  PutBig32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
}

bool Png(const std::vector<uint8_t>& rgba, int size, std::string* out) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * size * 4]),
               static_cast<size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  PutBig32(header, size);
  PutBig32(header, size);
  header += '\x08';  // bits per channel
  header += '\x06';  // RGBA
  header += std::string(3, '\0');
  *out = "\x89PNG\r\n\x1a\n";
  Chunk(*out, "IHDR", header);
  Chunk(*out, "IDAT", packed);
  Chunk(*out, "IEND", "");
  return true;
}

// Writes data to path whole or not at all.
bool WriteFile(const std::string& data, const char* path) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0 || std::rename(tmp.c_str(), path) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--png") {
    const int size = std::atoi(argv[2]);
    std::string png;
    if (size < 16 || size > 1024 || !Png(Draw(size), size, &png)) {
      std::fprintf(stderr, "icon_gen: cannot draw a %s-pixel PNG\n", argv[2]);
      return 1;
    }
    return WriteFile(png, argv[3]) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon_gen OUT.ico | icon_gen --png SIZE OUT.png\n");
    return 2;
  }
  const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
  std::vector<std::string> images;
  for (int size : sizes) {
    const std::vector<uint8_t> rgba = Draw(size);
    if (size < 256) {
      images.push_back(Bitmap(rgba, size));
    } else {
      std::string png;
      if (!Png(rgba, size, &png)) {
        std::fprintf(stderr, "icon_gen: compressing the %d-pixel image failed\n", size);
        return 1;
      }
      images.push_back(png);
    }
  }
  // The directory: a header, then one 16-byte entry per image (256 is written as 0).
  std::string file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, static_cast<uint32_t>(sizes.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    file += static_cast<char>(sizes[i] & 0xff);
    file += static_cast<char>(sizes[i] & 0xff);
    file += '\0';  // colours in a palette: none
    file += '\0';
    Put16(file, 1);   // planes
    Put16(file, 32);  // bits per pixel
    Put32(file, static_cast<uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& image : images) file += image;
  return WriteFile(file, argv[1]) ? 0 : 1;
}
