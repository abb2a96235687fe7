// What an error message shows of the text it refuses: the text itself between single quotes
// when it is short, otherwise its first bytes and its length, so that a field of a million
// characters makes a message of one line. Control bytes show as \xNN, so that a stray byte
// neither disappears nor rewrites the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tova::common {

// Bytes of the text an excerpt shows at most.
inline constexpr std::size_t kExcerptBytes = 40;

// 'abc' for short text; 'abcdefgh...' (1000000 bytes) for long text. A cut never splits a
// UTF-8 sequence.
std::string quoted_excerpt(std::string_view text, std::size_t limit = kExcerptBytes);

// The same without the quotes and the length note, for text that is already part of a
// message of its own (a field name, a library's message): at most `limit` bytes of `text`,
// then "..." when something was cut.
std::string cut_to(std::string_view text, std::size_t limit);

}  // namespace tova::common
