# The remote-screen window's native surface: GDI painting, Win32 input, drops and full screen.
corvane_library(platform_viewer_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_window_win32.cc
  DEPS platform_window platform base gdi32 shell32 user32)
