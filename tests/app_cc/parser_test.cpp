/*
 * Tests the log parser and its text helpers. The UTF-8 checks cover decoding with U+FFFD
 * replacement, the valid prefix and decoding across chunks. Other tests cover trim's set of
 * spaces, padding and cutting of rows to seven fields, hour extraction and the first URL segment.
 * The quick paths of the last two are compared against their general or byte-at-a-time forms.
 * parse_log_text and parse_log are checked for line ends, trimming, a BOM, invalid bytes and reads
 * across blocks, and split reads must give the same records as one pass. sample_records must match
 * a parse of SAMPLE_LOG.
 */
#include <gtest/gtest.h>

#include <random>

#include "app_cc/report/analysis.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/input/log_parser_internal.h"
#include "test_util.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {
namespace {

using test::parse_lines;

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string FFFD = "\xEF\xBF\xBD";

// A prefix that could still become valid, such as E2 82, is replaced once as a whole. A byte that
// can never start or continue the sequence is replaced on its own: in E0 80 80 the 80 is not
// allowed after E0, so each of the three bytes gets a replacement.
TEST(Utf8Decode, ReplacesEachMaximalIllFormedSubsequenceOnce) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},                  // é
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
        {"a\x80"
         "b",
         "a" + FFFD + "b"},                               // lone continuation
        {"\x80\x80", FFFD + FFFD},                        // each continuation alone
        {"\xC0\xAF", FFFD + FFFD},                        // C0 never starts a sequence
        {"\xE0\x80\x80", FFFD + FFFD + FFFD},             // overlong: E0 needs A0..BF
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // surrogate
        {"\xE2\x82", FFFD},                               // truncated at the end: one
        {"\xE2\x82x", FFFD + "x"},                        // truncated before ASCII: one
        {"\xF0\x9F\x98", FFFD},                           // truncated 4-byte: one
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
        {"\xF5\x80", FFFD + FFFD},
        {"\xFF", FFFD},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // BOM kept
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
}

// Returns how many leading bytes are valid. In "ab\xE4\xB8" it stops at 2, because the last two
// bytes might still be completed. Sixteen ASCII bytes followed by a three-byte character give 19.
TEST(Utf8Decode, ValidPrefixEndsWhereDecodingWouldChangeOrWait) {
    struct Case {
        std::string in;
        std::size_t valid;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"0123456789abcdef\xE4\xB8\xAD", 19},  // after the eight-byte steps
        {"ab\xE4\xB8", 2},                     // cut short at the end
        {"abcdefgh\x80", 8},
        {"\xC3\xA9x\xED\xA0\x80", 3},             // surrogate
        {"\xF0\x9F\x98\x80\xF4\x90\x80\x80", 4},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8_prefix(c.in), c.valid) << c.in;
}

TEST(Utf8Decode, SequenceSplitAcrossChunksDecodesWhole) {
    std::string out;
    std::string bytes = "x\xE4\xB8\xAD";  // 中
    // When the chunk is not the last, the return value counts the bytes used. Only "x" is used,
    // and E4 B8 is left for the next call, which completes the character.
    std::size_t used = decode_utf8_append(out, bytes.substr(0, 3), false);
    EXPECT_EQ(used, 1u);
    decode_utf8_append(out, bytes.substr(used), true);
    EXPECT_EQ(out, "x\xE4\xB8\xAD");
}

TEST(Trim, RemovesTheListedWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\xC2\xA0"
         "a"
         "\xE3\x80\x80",
         "a"},  // NBSP, ideographic space
        {"\xC2\x85"
         "a"
         "\xE2\x80\xA8",
         "a"},  // NEL, LINE SEPARATOR
        {"\x1C\x1D\x1E\x1F\x0B\x0C"
         "a",
         "a"},
        {"\xE2\x80\x8A"
         "a"
         "\xE2\x80\xAF\xE2\x81\x9F",
         "a"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // U+FEFF is not white space
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},  // ZERO WIDTH SPACE is not either
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},  // inside stays
        {"\xE1\x9A\x80", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Missing fields are padded with empty strings and fields past the seventh are dropped, so "7" is
// the last field and the CR LF does not reach it. An empty field between two tabs stays empty.
TEST(SplitRow, AlwaysSevenFields) {
    auto f = _split_row("a\tb\tc");
    EXPECT_EQ(f[0], "a");
    EXPECT_EQ(f[2], "c");
    EXPECT_EQ(f[3], "");
    EXPECT_EQ(f[6], "");
    f = _split_row("1\t2\t3\t4\t5\t6\t7\t8\t9\r\n");
    EXPECT_EQ(f[6], "7");
    f = _split_row("a\t\tc");
    EXPECT_EQ(f[1], "");
    EXPECT_EQ(f[2], "c");
}

// Texts of 0 to 11 characters drawn from digits, colons, a space and 'a'. Adding é must not change
// the hour found.
TEST(ExtractHour, AsciiTextsAsTheGeneralSearchReadsThem) {
    // ASCII texts take a quick path; a trailing non-ASCII letter (no digit, no colon) sends
    // the same text down the general one, which must agree.
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789::: a";
    for (int i = 0; i < 20000; ++i) {
        std::string ts(rng() % 12, ' ');
        for (char& c : ts) c = alphabet[rng() % alphabet.size()];
        ASSERT_EQ(_extract_hour(ts), _extract_hour(ts + "\xC3\xA9")) << '"' << ts << '"';
    }
}

// 24 and 99 give 23. "x1:23" takes the single digit 1, while "12:3" fails because the minutes need
// two digits. Full-width and Arabic-Indic digits count, and a leading BOM does not stop the
// search.
TEST(ExtractHour, Table) {
    struct Case {
        std::string ts;
        int hour;
    };
    const Case cases[] = {
        {"2026-09-21 02:11:03", 2},
        {"9:05", 9},
        {"24:00", 23},
        {"99:59", 23},
        {"123:45", 23},  // the match starts at the second digit
        {"no time here", -1},
        {"12:3", -1},
        {"", -1},
        {"x1:23", 1},
        {"\xEF\xBC\x90\xEF\xBC\x97:\xEF\xBC\x93\xEF\xBC\x90", 7},  // full-width ０７:３０
        {"\xD9\xA1\xD9\xA4:00", 14},                               // Arabic-Indic ١٤:00
        {"\xEF\xBB\xBF"
         "2026-09-21 15:42:21",
         15},
        {"\xE2\x85\xA0\xE2\x85\xA1:30", -1},  // Roman numerals are not Nd
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_hour(c.ts), c.hour) << c.ts;
}

// The query is cut off but a fragment is not. Repeated leading slashes collapse to one, a URL
// without a leading slash gets one, and an empty URL or one that is only slashes gives "/".
TEST(UrlFirstSeg, Table) {
    struct Case {
        std::string url, seg;
    };
    const Case cases[] = {
        {"", "/"},
        {"/", "/"},
        {"?a=/b", "/"},
        {"//a//b", "/a"},
        {"/a?x=/b", "/a"},
        {"app/b", "/app"},
        {"/wp-content/", "/wp-content"},
        {"https://host/x", "/https:"},
        {"/a#frag/b", "/a#frag"},
        {"/搜索?q=1", "/搜索"},
        {"//?a/b", "/"},
        {"/a/?b", "/a"},
        {"///", "/"},
        {"a", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(_url_first_seg(c.url), c.seg) << c.url;
}

// The 16-bytes-a-step segment search against the byte-at-a-time one: a "/" or "?" (or both)
// at every place around the steps, after one or many leading slashes, in filler of hostile
// bytes; the answer is a view into the URL itself.
TEST(UrlFirstSeg, StepsAgreeWithTheByteWalk) {
    // Slash counts of 15, 16, 17 and 33 put the first real byte on either side of the 16-byte
    // steps. The fillers include NUL, 0xFF, a multibyte character and an encoded slash.
    const std::string fillers[] = {"a", std::string("\0", 1), "\xFF", "\xE4\xB8\xAD", "\t", "#", ".", "%2F"};
    const std::string stops[] = {"", "/", "?", "/?", "?/", "//"};
    for (std::size_t slashes : {0, 1, 2, 15, 16, 17, 33}) {
        for (const std::string& filler : fillers) {
            for (std::size_t len = 0; len <= 50; ++len) {
                std::string body;
                while (body.size() < len) body += filler;
                body.resize(len);
                for (const std::string& stop : stops) {
                    for (const std::string& tail : {std::string(), std::string("x=1&y=/z"), std::string(20, 'q')}) {
                        std::string url(slashes, '/');
                        url.append(body).append(stop).append(tail);
                        const std::string_view want = detail::url_first_seg_view_bytewise(url);
                        const std::string_view got = detail::url_first_seg_view(url);
                        ASSERT_EQ(got, want) << "slashes " << slashes << " body " << len << " stop '" << stop << "'";
                        // The two results must point at the same bytes of url, not just hold the
                        // same text. An empty view is left out, since its data pointer says
                        // nothing.
                        if (!got.empty()) {
                            ASSERT_EQ(got.data(), want.data());
                        }
                    }
                }
            }
        }
    }
}

TEST(ParseLog, LineEndsBlankLinesAndNumbering) {
    // LF, CR LF and lone CR all end a line; U+0085 and U+2028 do not.
    const std::string row = "t\tBLOCK\tua\t1.1.1.1\tr\t/u\tua";
    for (std::string eol : {"\n", "\r\n", "\r"}) {
        // The middle line holds only a space, a tab and NBSP, so it is dropped as blank, leaving
        // two records for every line end.
        ParsedLog log = parse_log_text(row + eol + " \t\xC2\xA0" + eol + row + eol);
        ASSERT_EQ(log.records.size(), 2u) << eol.size();
        EXPECT_TRUE(log.errors.empty());
        EXPECT_EQ(log.records[1].ua(), "ua");
    }
    // A lone CR inside the text ends the line, so "c" starts a second record.
    ParsedLog mid = parse_log_text("a\tb\rc\td");
    ASSERT_EQ(mid.records.size(), 2u);
    EXPECT_EQ(mid.records[1].time(), "c");

    ParsedLog nel = parse_log_text(
        "a\tb\xC2\x85"
        "c\xE2\x80\xA8\n");
    ASSERT_EQ(nel.records.size(), 1u);
    // NEL inside a field stays and does not split the line. The trailing U+2028 is trimmed away.
    EXPECT_EQ(nel.records[0].action(),
              "b\xC2\x85"
              "c");
}

TEST(ParseLog, FieldsAreTrimmedAndPadded) {
    // The first row has three fields, so IP and user agent are empty, and the empty URL gives the
    // segment "/". The second row's seventh field, "7", becomes its user agent.
    ParsedLog log = parse_lines({"2026-09-21 02:11:03\t BLOCK\xC2\xA0\t\xE3\x80\x80ua", "1\t2\t3\t4\t5\t6\t7\t8\t9"});
    ASSERT_EQ(log.records.size(), 2u);
    const LogRecord& r = log.records[0];
    EXPECT_EQ(r.action(), "BLOCK");
    EXPECT_EQ(r.type(), "ua");
    EXPECT_EQ(r.ip(), "");
    EXPECT_EQ(r.ua(), "");
    EXPECT_EQ(r.hour, 2);
    EXPECT_EQ(r.path_seg(), "/");
    EXPECT_EQ(log.records[1].ua(), "7");
}

TEST(ParseLog, FileBytesWithBomAndInvalidUtf8) {
    test::TempDir dir;
    auto path = dir / "x.log";
    test::write_file(path,
                     "\xEF\xBB\xBF"
                     "2026-09-21 15:42:21\tBLOCK\tua\t8.8.8.8\tr\x80\t/\xFF\t-\r\n\r\n");
    ParsedLog log = parse_log(path);
    ASSERT_EQ(log.records.size(), 1u);
    const LogRecord& r = log.records[0];
    // The BOM stays in the time field, since it is not trimmed, yet the hour is still found.
    EXPECT_EQ(r.time(),
              "\xEF\xBB\xBF"
              "2026-09-21 15:42:21");
    EXPECT_EQ(r.hour, 15);
    // Each invalid byte becomes U+FFFD. The CR LF and the blank line after it add no record.
    EXPECT_EQ(r.reason(), "r" + FFFD);
    EXPECT_EQ(r.url(), "/" + FFFD);
}

TEST(ParseLog, LargeFileAcrossReadBlocks) {
    // Multi-byte characters straddle the reader's block boundaries.
    test::TempDir dir;
    auto path = dir / "big.log";
    std::string line = "2026-09-21 02:11:03\tBLOCK\tua\t1.2.3.4\tr\t/中文路径/x\t-\n";
    std::string text;
    while (text.size() < (9u << 20)) text += line;
    test::write_file(path, text);
    ParsedLog log = parse_log(path);
    EXPECT_EQ(log.records.size(), text.size() / line.size());
    EXPECT_EQ(log.records.back().url(), "/中文路径/x");
}

// Compares the errors, every record's seven columns and its hour.
void expect_same_records(const ParsedLog& got, const ParsedLog& want, const std::string& what) {
    EXPECT_EQ(got.errors, want.errors) << what;
    ASSERT_EQ(got.records.size(), want.records.size()) << what;
    for (std::size_t i = 0; i < want.records.size(); ++i) {
        for (std::size_t c = 0; c < 7; ++c)
            ASSERT_EQ(got.records[i].column(c), want.records[i].column(c))
                << what << " record " << i << " column " << c;
        ASSERT_EQ(got.records[i].hour, want.records[i].hour) << what << " record " << i;
    }
}

TEST(ParseLog, TwoThreadsSplitAtAnyCutSameAsOne) {
    const std::string row = "2026-09-21 02:11:03\tBLOCK\tua\t1.2.3.4\tr\t/u\tua";
    const std::string texts[] = {
        "",
        "\n",
        row,
        row + "\r\n" + row + "\r\n",
        row + "\n\n \t\n" + row + "\r\n\r\n" + row + "\r" + row + "\rx\n",  // blank lines, lone CR, no end
        row + "\n" + std::string(200, 'x') + "\t" + row + "\n" + row,       // a line longer than half
        "\r\n\r\n\r\n" + row + "\r\n\xE4\xB8\xAD\t\xE4\xB8\xAD\r\n",
    };
    for (const std::string& text : texts) {
        ParsedLog whole = parse_log_text(text);
        // Every byte offset from 0 to the end is tried as the split point, including cuts inside a
        // CR LF, a multibyte character and a line longer than half the text.
        for (std::size_t cut = 0; cut <= text.size(); ++cut)
            expect_same_records(detail::parse_log_text_cut(text, cut), whole,
                                "cut " + std::to_string(cut) + " of " + text);
    }
}

TEST(ParseLog, BigFileReadOnTwoThreadsDecodesAsOne) {
    // Big enough to be read in two halves; bad bytes before, across and after the middle.
    const std::string line = "2026-09-21 02:11:03\tBLOCK\tua\t1.2.3.4\tr\t/中文路径/x\t-\n";
    std::string base;
    while (base.size() < (3u << 20)) base += line;
    // The middle of the base text, around which the bad bytes and split characters are placed.
    const std::size_t mid = base.size() / 2;
    std::string cjk;
    while (cjk.size() < (1u << 20)) cjk += "中";
    struct Case {
        std::string name, bytes;
    };
    std::vector<Case> cases = {
        {"valid", base},
        {"early", base.substr(0, 100) + "\xFF" + base.substr(100)},
        {"late", base.substr(0, mid + 1000) + "\xC3(" + base.substr(mid + 1000)},
        {"cut at the end", base + "\xE4\xB8"},
        {"no ASCII after the middle", base.substr(0, mid) + cjk + "\xE4\xB8" + cjk + "\n" + base},
    };
    // A three-byte character split by the middle, complete or not.
    for (std::size_t at = mid - 2; at <= mid + 1; ++at) {
        // Across mid - 2 to mid + 1 the middle falls before, inside or after the three-byte
        // character. The broken variants put "x" where its last byte should be.
        cases.push_back({"straddling " + std::to_string(at), base.substr(0, at) + "\xE4\xB8\xAD" + base.substr(at)});
        cases.push_back({"broken " + std::to_string(at), base.substr(0, at) + "\xE4\xB8x" + base.substr(at)});
    }
    test::TempDir dir;
    for (const Case& c : cases) {
        auto path = dir / "big.log";
        test::write_file(path, c.bytes);
        // The file read must give the same records and errors as parsing the same bytes in memory.
        expect_same_records(parse_log(path), parse_log_bytes(c.bytes), c.name);
    }
}

// A path in a directory that does not exist makes parse_log throw std::system_error.
TEST(ParseLog, MissingFileThrows) { EXPECT_THROW(parse_log("/nonexistent/dir/x.log"), std::system_error); }

TEST(SampleRecords, TheTenRecordsInOrder) {
    ParsedLog s = sample_records();
    ASSERT_EQ(s.records.size(), 10u);
    EXPECT_TRUE(s.errors.empty());
    const int hours[] = {23, 2, 2, 3, 9, 12, 15, 20, 1, 11};
    const char* segs[] = {"/xinfang", "/.env",     "/.git",       "/", "/app",
                          "/xinfang", "/actuator", "/wp-content", "/", "/xinfang"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s.records[i].hour, hours[i]) << i;
        EXPECT_EQ(s.records[i].path_seg(), segs[i]) << i;
        EXPECT_EQ(s.records[i].action(), "BLOCK");
    }
    // The "|" and the comma stay in the URL unchanged.
    EXPECT_EQ(s.records[5].url(), "/xinfang/31-no-no-no-between|6000,7000");
    EXPECT_EQ(s.records[6].ua(), "python-requests/2.31");

    // The same as parsing a file that holds the sample.
    ParsedLog parsed = parse_log_text(std::string(SAMPLE_LOG));
    ASSERT_EQ(parsed.records.size(), 10u);
    for (int i = 0; i < 10; ++i)
        for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(parsed.records[i].column(c), s.records[i].column(c));
}

}  // namespace
}  // namespace orvenlix
