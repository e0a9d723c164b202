// Text from peers (aliases, file names, clipboard texts) on a terminal: control characters and
// bytes that are not UTF-8 are shown escaped, so that a peer cannot move the cursor, change the
// terminal's state or break the one-line-per-event output; and the width of text in columns.
#pragma once

#include <string>
#include <string_view>

namespace zelvi::cli {

// Valid UTF-8 without control characters stays as it is; "\n", "\r", "\t" and "\\" become
// backslash sequences, other C0 and C1 controls and DEL "\xHH" or "\u0085", bytes that are not
// UTF-8 "\xHH".
std::string printable(std::string_view untrusted);

// Terminal columns of printable text (wide characters count two, combining marks none).
size_t displayWidth(std::string_view text);

// The text cut to at most `columns` columns, ending in "…" when it was cut.
std::string fitWidth(std::string_view text, size_t columns);

} // namespace zelvi::cli
