// Double-quoted text with backslash escapes, the way error texts and log values show user input.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Quotes text as Go's strconv.Quote does: printable characters stay, \a \b \f \n \r \t \v \\ \"
// are escaped, other control characters and invalid UTF-8 bytes become \xNN, and non-printable
// code points above 0x7F become \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);

// True when text needs quoting to stay a single token in a log line: empty, or holding a blank,
// a quote, an equals sign, a control character or invalid UTF-8.
bool NeedsQuote(std::string_view text);

}  // namespace base
