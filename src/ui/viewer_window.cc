#include "ui/viewer_window.h"

#include <utility>

#include "platform/viewer_surface.h"
#include "ui/viewer_window_core.h"

namespace ui {

std::shared_ptr<ViewerWindow> OpenViewerWindow(const std::string& title, ViewerHooks hooks) {
  return ViewerWindowCore::Open(title, std::move(hooks), &platform::CreateViewerSurface);
}

}  // namespace ui
