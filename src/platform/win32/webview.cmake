# The main window: a Win32 window hosting WebView2, started through WebView2Loader.dll when one
# is beside the program and otherwise through the installed runtime's own entry point.
corvane_library(platform_webview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_win32.cc ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime.cc
  DEPS platform_window platform base ole32 advapi32)

# A stand-in WebView2Loader.dll for the failure paths, in a folder of its own: beside the test
# program, where the real search looks, there is none.
add_library(webview_fake_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/test/webview_fake_loader.cc)
set_target_properties(webview_fake_loader PROPERTIES
  PREFIX "" OUTPUT_NAME WebView2Loader
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake-webview2)
target_link_libraries(webview_fake_loader PRIVATE corvane_options)
target_link_options(webview_fake_loader PRIVATE -static -static-libgcc -static-libstdc++)

# A stand-in for the runtime's own EmbeddedBrowserWebView.dll, which the tests install where
# the registry or a fixed-version folder says the runtime is.
add_library(webview_stand_in_runtime SHARED
  ${CMAKE_CURRENT_LIST_DIR}/test/webview_stand_in_runtime.cc
  ${CMAKE_CURRENT_LIST_DIR}/test/webview_fake_runtime.cc)
set_target_properties(webview_stand_in_runtime PROPERTIES
  PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stand-in-runtime)
target_link_libraries(webview_stand_in_runtime PRIVATE corvane_options ole32)
target_link_options(webview_stand_in_runtime PRIVATE -static -static-libgcc -static-libstdc++)

corvane_win32_tests(platform_webview_tests DESKTOP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/webview_win32_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/webview_runtime_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/webview_fake_runtime.cc
  DEPS platform_webview ole32 advapi32)
add_dependencies(platform_webview_tests webview_fake_loader webview_stand_in_runtime)
