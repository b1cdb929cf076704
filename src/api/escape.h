// Percent-encoding of one URL path segment (RFC 3986), for ids placed into REST paths.
#pragma once

#include <string>
#include <string_view>

namespace api {

// Letters, digits, "-", ".", "_", "~" and ":", "@", "&", "=", "+", "$" stay; every other byte
// ("/", "?", "%", blanks and non-ASCII bytes included) becomes "%" and two upper-case hex digits.
std::string EscapePathSegment(std::string_view segment);

}  // namespace api
