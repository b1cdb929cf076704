// The input injector of the system the program is built for (target platform_input): XTest on
// X11, SendInput on Windows.
#pragma once

#include <memory>

#include "base/result.h"
#include "input/injector.h"

namespace platform {

// A new injector on the desktop; it also implements input::MonitorController and
// input::TextInjector. Fails when there is no desktop to inject into (no display, a zero screen
// size).
base::Result<std::unique_ptr<input::Injector>> NewInjector();

}  // namespace platform
