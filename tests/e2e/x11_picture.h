// A known picture on an X display: the left half of the screen white, the right half black,
// above every other window, so that decoded pictures can be told from any other picture. Input
// focus stays where it was.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace e2e {

class HalvesPicture {
 public:
  static base::Result<std::unique_ptr<HalvesPicture>> Show(const std::string& display);
  ~HalvesPicture();

 private:
  HalvesPicture() = default;
  Display* dpy_ = nullptr;
};

// Mean luma of the columns [x0, x1) of a grey picture of that width; -1 for an empty one.
double MeanLuma(const std::string& picture, int width, int x0, int x1);

}  // namespace e2e
