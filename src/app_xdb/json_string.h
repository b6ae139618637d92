// The one writer of JSON string literals, shared by every unit (this unit depends on
// nothing): the report's exports write non-ASCII text as it is, the online client's request
// body writes it as \u escapes. Appended to a string, or stored into bytes with room enough.
// Pure function; any thread. Nothing throws beyond allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvenlix {

// What happens to the characters outside ASCII (DEL included).
enum class JsonNonAscii {
    as_is,    // written as they are (UTF-8), DEL too
    escaped,  // written as \uXXXX, characters past U+FFFF as a surrogate pair
};

// Appends `text` as a JSON string: in quotes, `"` and `\` escaped, LF, CR, TAB, BS and FF
// as \n \r \t \b \f, the other characters below U+0020 as \u00xx (lower-case hex), the rest
// as `non_ascii` says. Each maximal ill-formed UTF-8 subsequence is first replaced by one
// U+FFFD (as the log reader does), so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view text, JsonNonAscii non_ascii);

// The most bytes the literal of a text of n bytes takes in either form (quotes included): a
// byte takes at most six (\u00xx, or U+FFFD written \ufffd).
constexpr std::size_t json_string_room(std::size_t n) noexcept { return 6 * n + 2; }

// The same literal stored from `out`, which must have json_string_room(text.size()) bytes of
// room; returns the end of what was stored.
char* store_json_string(char* out, std::string_view text, JsonNonAscii non_ascii) noexcept;

}  // namespace orvenlix
