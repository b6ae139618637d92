// The one writer of JSON string literals, shared by every unit (this unit depends on
// nothing): the report's exports write non-ASCII text as it is, the online client's request
// body writes it as \u escapes.
// Pure function; any thread. Nothing throws beyond allocation.
#pragma once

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

}  // namespace orvenlix
