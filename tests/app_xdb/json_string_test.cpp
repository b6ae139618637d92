#include "app_xdb/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvenlix {
namespace {

struct JsonCase {
    const char* name;
    std::string text;
    std::string as_is;    // the literal with non-ASCII written as it is
    std::string escaped;  // the literal with non-ASCII written as \u escapes
};

// The literal appended after "prefix:"; the literal stored into bytes (with just the room
// it may take, guarded on both sides) must be the same bytes.
std::string literal(std::string_view text, JsonNonAscii non_ascii) {
    std::string out = "prefix:";
    append_json_string(out, text, non_ascii);
    const std::size_t room = json_string_room(text.size());
    std::string stored(room + 2, '#');
    char* end = store_json_string(stored.data() + 1, text, non_ascii);
    EXPECT_LE(end, stored.data() + 1 + room);
    EXPECT_EQ(stored.front(), '#');
    EXPECT_EQ(stored.back(), '#');
    EXPECT_EQ("prefix:" + stored.substr(1, static_cast<std::size_t>(end - stored.data() - 1)), out);
    return out;
}

TEST(JsonString, EscapesAsTheChosenFormSays) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<JsonCase> cases = {
        {"empty", "", R"("")", R"("")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
        {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"DEL", "a\x7f", "\"a\x7f\"", R"("a\u007f")"},
        {"two-byte and three-byte", "é中文", "\"é中文\"", R"("\u00e9\u4e2d\u6587")"},
        {"past U+FFFF", "\xF0\x9F\x98\x80!", "\"\xF0\x9F\x98\x80!\"", R"("\ud83d\ude00!")"},
        // Each maximal ill-formed subsequence becomes one U+FFFD.
        {"cut at the end", "a\xE4\xB8", "\"a" + fffd + "\"", R"("a\ufffd")"},
        {"cut before ASCII", "\xE4\xB8z中", "\"" + fffd + "z中\"", R"("\ufffdz\u4e2d")"},
        {"overlong", "\xC0\xAF", "\"" + fffd + fffd + "\"", R"("\ufffd\ufffd")"},
        {"surrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\"", R"("\ufffd\ufffd\ufffd")"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"lone continuation in text", std::string("ab\x80") + "cd", "\"ab" + fffd + "cd\"", R"("ab\ufffdcd")"},
        {"U+FFFD itself", fffd, "\"" + fffd + "\"", R"("\ufffd")"},
        // (texts of 16 bytes or more: the last bytes are looked at in a window that ends
        // with the text, holding bytes escaped already)
        {"escapes near the end", "0123456789\"abcdef\n", R"("0123456789\"abcdef\n")", R"("0123456789\"abcdef\n")"},
        {"characters then an escape", "中文中文中文x\"y", "\"中文中文中文x\\\"y\"",
         R"("\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587x\"y")"},
        {"ill-formed in the last window", std::string(17, 'a') + "\xFF" + "\x01",
         "\"" + std::string(17, 'a') + fffd + "\\u0001\"", "\"" + std::string(17, 'a') + "\\ufffd\\u0001\""},
    };
    for (const JsonCase& c : cases) {
        EXPECT_EQ(literal(c.text, JsonNonAscii::as_is), "prefix:" + c.as_is) << c.name;
        EXPECT_EQ(literal(c.text, JsonNonAscii::escaped), "prefix:" + c.escaped) << c.name;
    }
}

TEST(JsonString, ASpecialByteAnywhereInALongTextIsSeen) {
    // Long plain runs are passed over a word or 16 bytes at a time (the last ones in a window
    // that ends with the text): a byte that needs a look of its own is still found at any
    // place of either, in either form.
    const std::vector<std::string> specials = {"\"",   "\\", "\n", std::string(1, '\0'), "\x1f",    "\x7f",
                                               "\x80", "é",  "中", "\xF0\x9F\x98\x80",   "\xE4\xB8"};
    for (const JsonNonAscii form : {JsonNonAscii::as_is, JsonNonAscii::escaped})
        for (const std::string& special : specials)
            for (std::size_t before = 0; before < 40; ++before)
                for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}, 20 - before % 7}) {
                    const std::string head(before, 'a'), tail(after, 'z');
                    // (pieces shorter than the shortest word take the byte-by-byte path)
                    auto piece = [&](const std::string& t) {
                        const std::string l = literal(t, form);
                        return l.substr(8, l.size() - 9);  // without prefix and quotes
                    };
                    std::string want = "prefix:\"";
                    for (std::size_t k = 0; k < before; k += 3) want += piece(head.substr(k, 3));
                    want += piece(special);
                    for (std::size_t k = 0; k < tail.size(); k += 3) want += piece(tail.substr(k, 3));
                    EXPECT_EQ(literal(head + special + tail, form), want + "\"")
                        << before << " " << after << " " << special.size();
                }
}

TEST(JsonString, TheRoomHoldsTheLongestLiterals) {
    // The texts that grow the most: every byte a \u00xx escape, or (escaped) each a U+FFFD.
    const std::string controls(9, '\x01'), bad(9, '\xFF'), pairs = "\xF0\x9F\x98\x80\xC3\xA9";
    EXPECT_EQ(literal(controls, JsonNonAscii::as_is).size() - 7, json_string_room(controls.size()));
    EXPECT_EQ(literal(bad, JsonNonAscii::escaped).size() - 7, json_string_room(bad.size()));
    EXPECT_EQ(literal(bad, JsonNonAscii::as_is).size() - 7, 3 * bad.size() + 2);
    EXPECT_EQ(literal(pairs, JsonNonAscii::escaped), R"(prefix:"\ud83d\ude00\u00e9")");
}

}  // namespace
}  // namespace orvenlix
