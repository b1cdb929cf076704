// The application window's user interface: one HTML document with its style sheet and script
// inline, placed in the program at build time from src/ui/page/index.html.
#pragma once

#include <string_view>

namespace ui {

// The page's bytes (UTF-8), unchanged. They live for the whole process, and a NUL byte follows
// the last one, so data() can also go to interfaces that take a C string.
std::string_view PageHtml();

}  // namespace ui
