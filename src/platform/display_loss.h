// The desktop the program shows and controls can go away under it: on Linux the X server ends
// (a display's connection breaks). Whoever can do something about it (the host-only mode, which
// then stops with an error) is told once; the program's own connections to that desktop keep
// working as no-ops, so nothing hangs or ends the process meanwhile.
#pragma once

#include <functional>
#include <string>

namespace platform {

// handler (empty: none) runs, on whichever thread noticed, the first time a connection of the
// program's to its desktop is lost, with a description ("X display \":5\" closed the
// connection"). A handler set after a loss runs at once with it.
void OnDisplayLost(std::function<void(const std::string& detail)> handler);

// For the backends: reports a loss (only the first one of a process counts).
void ReportDisplayLost(const std::string& detail);

}  // namespace platform
