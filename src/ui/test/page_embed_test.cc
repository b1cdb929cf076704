#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ui/page.h"

namespace ui {
namespace {

TEST(PageHtmlTest, EqualsTheSourceFileByteForByte) {
  std::ifstream in(CORVANE_PAGE_HTML_PATH, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << CORVANE_PAGE_HTML_PATH;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());

  const std::string_view page = PageHtml();
  ASSERT_EQ(page.size(), file.size());
  EXPECT_TRUE(page == file);
  // Readable as a C string as well.
  EXPECT_EQ(page.data()[page.size()], '\0');
  // The bytes are UTF-8 as written: the Korean texts arrive intact.
  EXPECT_NE(page.find("<html lang=\"ko\">"), std::string_view::npos);
  EXPECT_NE(page.find("\xEB\xA1\x9C\xEA\xB7\xB8\xEC\x9D\xB8"), std::string_view::npos);  // 로그인
}

}  // namespace
}  // namespace ui
