// The line and field scanner against a plain line walk and split (random
// texts, and every special byte at every place around the 32-byte steps), and the record
// view's quick readers (the usual time layout, dotted IPv4) against the general ones.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app_cc/input/field_scanner.h"
#include "app_cc/input/line_blocks.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/input/record_view.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {
namespace {

// The text in a heap block of exactly its size, so that a read past its end is caught by
// AddressSanitizer.
class ExactCopy {
public:
    explicit ExactCopy(std::string_view s) : bytes_(std::make_unique<char[]>(s.size() + (s.empty() ? 1 : 0))) {
        if (!s.empty()) std::memcpy(bytes_.get(), s.data(), s.size());
        view_ = std::string_view(bytes_.get(), s.size());
    }
    std::string_view view() const { return view_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::string_view view_;
};

// The plain walk: the line at p (without its end) a byte at a time; p moves past its end.
std::string_view plain_next_line(const char*& p, const char* end) {
    const char* e = p;
    while (e < end && *e != '\n' && *e != '\r') ++e;
    const std::string_view line(p, static_cast<std::size_t>(e - p));
    p = e == end ? end : e + (*e == '\r' && e + 1 < end && e[1] == '\n' ? 2 : 1);
    return line;
}

// Scans `text` both ways and compares every line: its place, its fields (by place) and
// whether it is ASCII; and the lines alone (next_line, count_lines). Returns the number of
// lines.
std::size_t expect_same_as_plain_walk(std::string_view text, const std::string& what) {
    const char* p = text.data();
    const char* const end = p + text.size();
    FieldScanner scan(text), lines_only(text);
    ScannedLine got;
    std::size_t n = 0;
    while (p < end) {
        const std::string_view line = plain_next_line(p, end);
        EXPECT_FALSE(lines_only.done()) << what << " line " << n;
        if (lines_only.done()) return n;
        const std::string_view alone = lines_only.next_line();
        EXPECT_EQ(alone.data(), line.data()) << what << " line " << n;
        EXPECT_EQ(alone.size(), line.size()) << what << " line " << n;
        EXPECT_EQ(lines_only.offset(), static_cast<std::size_t>(p - text.data())) << what << " line " << n;
        const std::array<std::string_view, 7> fields = _split_row(line);
        EXPECT_FALSE(scan.done()) << what << " line " << n;
        if (scan.done()) return n;
        scan.next(got);
        EXPECT_EQ(got.text.data(), line.data()) << what << " line " << n;
        EXPECT_EQ(got.text.size(), line.size()) << what << " line " << n;
        for (std::size_t k = 0; k < 7; ++k) {
            EXPECT_EQ(got.fields[k].size(), fields[k].size()) << what << " line " << n << " field " << k;
            if (!fields[k].empty()) {
                EXPECT_EQ(got.fields[k].data(), fields[k].data()) << what << " line " << n;
            }
        }
        EXPECT_EQ(got.ascii, is_ascii(line)) << what << " line " << n;
        EXPECT_EQ(scan.offset(), static_cast<std::size_t>(p - text.data())) << what << " line " << n;
        ++n;
    }
    EXPECT_TRUE(scan.done()) << what;
    EXPECT_TRUE(lines_only.done()) << what;
    EXPECT_EQ(count_lines(text), n) << what;
    return n;
}

TEST(FieldScanner, AgreesWithThePlainWalkOnRandomTexts) {
    std::mt19937 rng(11);
    // Mostly the bytes the scanner looks for, and some that start or continue UTF-8.
    const std::string alphabet = std::string("\t\t\t\n\n\r\r  ab.:/") + "\xC3\xA9\xE4\xB8\xAD\x80\xFF" + '\0';
    std::size_t lines = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string s(rng() % 300, 'x');
        for (char& c : s)
            if (rng() % 3 == 0) c = alphabet[rng() % alphabet.size()];
        const ExactCopy text(s);
        lines += expect_same_as_plain_walk(text.view(), "random text " + std::to_string(i));
        if (HasFailure()) return;
    }
    EXPECT_GT(lines, 20000u);  // (the texts did hold lines)
}

TEST(FieldScanner, EachSpecialByteAtEachPlaceAroundTheSteps) {
    const std::string specials[] = {"\t", "\n", "\r", "\r\n", "\t\t\t\t\t\t\t\t", "\xC3\xA9", "\xE4\xB8", "\x80"};
    for (const std::string& special : specials)
        for (std::size_t at = 0; at <= 70; ++at)
            for (std::size_t len : {at + special.size(), at + special.size() + 1, std::size_t{31}, std::size_t{32},
                                    std::size_t{33}, std::size_t{64}, std::size_t{100}}) {
                if (len < at + special.size()) continue;
                std::string line(len, 'x');
                line.replace(at, special.size(), special);
                // Alone, as a line before a short one, and after a line that ends with CR.
                for (const std::string& s : {line, line + "\na\tb", "c\r" + line + "\r"}) {
                    const ExactCopy text(s);
                    expect_same_as_plain_walk(text.view(), "special at " + std::to_string(at));
                }
                if (HasFailure()) return;
            }
}

TEST(FieldScanner, SplitsTheColumnsOfALogLine) {
    const ExactCopy text("t\tBLOCK\tua\t1.2.3.4\tr\t/x\tua\textra\tmore\r\n\r\n\xE4\xB8\xAD\t\r");
    FieldScanner scan(text.view());
    ScannedLine l;
    scan.next(l);
    EXPECT_EQ(l.fields[0], "t");
    EXPECT_EQ(l.fields[3], "1.2.3.4");
    EXPECT_EQ(l.fields[6], "ua");  // the seventh ends at the seventh TAB
    EXPECT_TRUE(l.ascii);
    scan.next(l);
    EXPECT_TRUE(l.text.empty());  // CR LF was one end: an empty line follows
    scan.next(l);
    EXPECT_EQ(l.fields[0], "\xE4\xB8\xAD");
    EXPECT_EQ(l.fields[1], "");
    EXPECT_EQ(l.fields[2].data(), nullptr);  // a field the line lacks
    EXPECT_FALSE(l.ascii);
    EXPECT_TRUE(scan.done());  // the lone CR at the end was its end
}

#if defined(__SSE2__)
TEST(FieldScanner, VectorMasksAreTheBytewiseOnes) {
    std::mt19937 rng(5);
    const std::string alphabet = std::string("\t\n\r a\x7F\x80\xFF") + '\0';
    char chunk[32];
    for (int i = 0; i < 20000; ++i) {
        for (char& c : chunk) c = alphabet[rng() % alphabet.size()];
        const detail::ChunkMasks v = detail::chunk_masks_sse2(chunk), b = detail::chunk_masks_bytewise(chunk);
        ASSERT_EQ(v.tabs, b.tabs);
        ASSERT_EQ(v.ends, b.ends);
        ASSERT_EQ(v.high, b.high);
    }
}
#endif

TEST(RecordView, TheUsualTimeLayoutReadsTheHourAsTheGeneralSearch) {
    // The usual layout, and each of its bytes replaced by one that breaks it (or not).
    const std::string usual = "2026-09-21 17:42:05";
    const std::string replacements = "0795:- T\xC3x";
    std::size_t quick_shape = 0;
    for (std::size_t at = 0; at <= usual.size(); ++at)
        for (char r : replacements)
            for (std::size_t cut : {std::size_t{15}, std::size_t{16}, usual.size()}) {
                std::string t = usual;
                if (at < t.size()) t[at] = r;
                t.resize(cut);
                RecordView rec;
                ASSERT_TRUE(read_record(t + "\tBLOCK\tua\t1.2.3.4\tr\t/\t-", rec));
                ASSERT_EQ(rec.hour, _extract_hour(trim(t))) << t;
                quick_shape += t.size() >= 16 && t[13] == ':' && t[10] == ' ';
            }
    EXPECT_GT(quick_shape, 100u);
    RecordView rec;
    ASSERT_TRUE(read_record("2026-09-21 99:00:00\tBLOCK", rec));
    EXPECT_EQ(rec.hour, 23);
}

TEST(RecordView, OnlyTheOneCanonicalFormOfAnIpv4AddressHasAValue) {
    struct Case {
        std::string text;
        bool v4;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"0.0.0.0", true, 0},
        {"10.0.200.1", true, 0x0A00C801},
        {"9.99.199.0", true, 0x0963C700},
        {"1.2.3.45", true, 0x0102032D},
        {"100.200.250.25", true, 0x64C8FA19},
        {"1.2.3.4x", false, 0},
        {std::string("1.2.3.4") + '\0', false, 0},  // a NUL after it
        {"1.2.3.256", false, 0},
        {"1.2.3.0255", false, 0},
        {"256.1.1.1", false, 0},
        {"01.2.3.4", false, 0},  // a leading zero
        {"1.2.3.00", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..2.3", false, 0},
        {".1.2.3", false, 0},
        {"1.2.3.1234", false, 0},  // four digits
        {"1.2.3.-4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"::ffff:1.2.3.4", false, 0},
        {"1.2.3.\xD9\xA4", false, 0},  // a digit, but not an ASCII one
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0;
        EXPECT_EQ(canonical_v4(c.text, v), c.v4) << c.text;
        if (c.v4) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(v4_text(v), c.text);
        }
    }
}

TEST(RecordView, AnIpv4TextHasEveryByteValueInEveryPlace) {
    for (int place = 0; place < 4; ++place)
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t v = (b << (8 * place)) | (place == 0 ? 0x01FF6400 : 0x00000009);
            std::string want;
            for (int at = 3; at >= 0; --at) want += std::to_string(v >> (8 * at) & 0xFF) + (at > 0 ? "." : "");
            EXPECT_EQ(v4_text(v), want);
            std::uint32_t back = 0;
            EXPECT_TRUE(canonical_v4(v4_text(v), back) && back == v) << want;
        }
}

}  // namespace
}  // namespace orvenlix
