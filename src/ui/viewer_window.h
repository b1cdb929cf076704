// The remote-screen window: shows the latest decoded frame of a remote session scaled into its
// client area with bars (or 1:1), turns local keys, pointer and wheel into control messages,
// keeps the clipboards in step on focus, takes dropped files and offers its hot keys. It knows
// nothing of the network: the application feeds it and wires its hooks to the viewer client.
//
// Threads: OpenViewerWindow and every member but UpdateFrame run on the window thread (the
// application's); UpdateFrame may be called from any thread (the decoder's). Hooks run on the
// window thread, never under the window's lock. Every member does nothing once closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace ui {

// Each may be missing; a missing hook is skipped.
struct ViewerHooks {
  // A control message for the host.
  std::function<void(const protocol::DCMessage& message)> on_input;
  // The user closed the window.
  std::function<void()> on_close;
  std::function<void(const std::vector<std::string>& paths)> on_drop_files;
  // The local clipboard text changed while the window was in the background.
  std::function<void(const std::string& text)> on_clipboard_sync;
  std::function<void(int monitor_index)> on_select_monitor;
  std::function<void(bool muted)> on_toggle_mute;
  // Enter in a window whose session has ended (ShowEnded): connect to the same device again.
  std::function<void()> on_reconnect;
};

class ViewerWindow {
 public:
  virtual ~ViewerWindow() = default;

  // One picture, width x height x 4 bytes (blue, green, red, unused), top row first; copied.
  virtual void UpdateFrame(const uint8_t* pixels, int width, int height) = 0;
  // The first part of the title; the statistics follow it.
  virtual void SetTitle(const std::string& text) = 0;
  virtual void UpdateStats(int fps, int64_t rtt_ms) = 0;
  virtual void SetMonitors(const std::vector<protocol::MonitorInfo>& monitors, int active) = 0;
  virtual void ApplyRemoteClipboard(const std::string& text) = 0;
  // The latest file transfer's progress or result, shown in the title (the main window's status
  // line is under this window).
  virtual void SetTransferStatus(const std::string& text) = 0;
  // The session is over: the last picture stays with the text over it and the title says so;
  // nothing more goes to the host, and Enter asks for on_reconnect.
  virtual void ShowEnded(const std::string& text) = 0;
  // Destroys the window without calling on_close.
  virtual void Close() = 0;
};

// Opens and shows a new window; on the window thread.
std::shared_ptr<ViewerWindow> OpenViewerWindow(const std::string& title, ViewerHooks hooks);

}  // namespace ui
