# The embedded page (ui_page): src/ui/page/index.html placed in the program as a byte array,
# regenerated whenever the HTML or the generator changes.
set(ui_page_html ${CMAKE_CURRENT_LIST_DIR}/page/index.html)
set(ui_page_cc ${CMAKE_CURRENT_BINARY_DIR}/page_html.cc)
add_custom_command(
  OUTPUT ${ui_page_cc}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ui_page_html} -DOUTPUT=${ui_page_cc}
          -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/page_html.cc.in
          -P ${CMAKE_CURRENT_LIST_DIR}/page/embed.cmake
  DEPENDS ${ui_page_html} ${CMAKE_CURRENT_LIST_DIR}/page_html.cc.in
          ${CMAKE_CURRENT_LIST_DIR}/page/embed.cmake
  COMMENT "Embedding the application page"
  VERBATIM)
corvane_library(ui_page SOURCES ${ui_page_cc})

# The test compares the embedded text with the file; a Windows build running under Wine reaches
# the Linux file system through drive Z:.
set(ui_page_test_html ${ui_page_html})
if(CORVANE_PLATFORM STREQUAL "win32")
  set(ui_page_test_html "Z:${ui_page_html}")
endif()
corvane_tests(ui_page_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/page_embed_test.cc DEPS ui_page)
target_compile_definitions(ui_page_tests PRIVATE "CORVANE_PAGE_HTML_PATH=\"${ui_page_test_html}\"")
