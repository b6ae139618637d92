// orvenlix-genxdb OUT [--v6] [--ranges N] [--structure 2|3] [--seed S]
// Writes a synthetic xdb database whose ranges cover the whole address space of the
// family, with plausible region texts, for benchmarks, demos and screenshots.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "xdb_writer.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: orvenlix-genxdb OUT [--v6] [--ranges N] [--structure 2|3] [--seed S]\n");
    return 2;
}

// Accepts only a non-empty, fully consumed decimal; a leading '-' is rejected because strtoull
// would otherwise turn "-1" into a huge value.
bool parse_number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return *text != '\0' && *end == '\0' && *text != '-';
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool v6 = false;
    unsigned long long ranges = 0;
    bool ranges_given = false;
    unsigned long long structure = 3;
    unsigned long long seed = 20240309;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--v6") {
            v6 = true;
        } else if (a == "--ranges" && i + 1 < argc) {
            // The value is consumed with the pre-increment, so a bare "--ranges" as the last
            // argument fails the i + 1 < argc test and falls through to the usage branch instead
            // of reading past argv.
            if (!parse_number(argv[++i], ranges) || ranges == 0) return usage();
            ranges_given = true;
        } else if (a == "--structure" && i + 1 < argc) {
            if (!parse_number(argv[++i], structure) || (structure != 2 && structure != 3)) return usage();
        } else if (a == "--seed" && i + 1 < argc) {
            if (!parse_number(argv[++i], seed)) return usage();
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    if (v6 && structure == 2) {
        std::fprintf(stderr, "orvenlix-genxdb: structure 2 holds IPv4 only\n");
        return 2;
    }
    // Applied after the loop so the default follows the family whether "--v6" comes before or
    // after the other options.
    if (!ranges_given) ranges = v6 ? 200000 : 500000;
    // Failures while building or writing go to stderr with exit 1, while argument errors exit 2.
    try {
        const auto layout =
            orvenlix::xdb::testing::synthetic_layout(v6, static_cast<std::size_t>(ranges), static_cast<int>(structure),
                                                     static_cast<std::uint32_t>(std::time(nullptr)), seed);
        const auto bytes = orvenlix::xdb::testing::build_xdb(layout);
        orvenlix::xdb::testing::write_bytes(out, bytes);
        // Reports the range count held by the layout rather than the requested one.
        std::printf("%s: %s, structure %llu, %zu ranges, %zu bytes\n", out.c_str(), v6 ? "IPv6" : "IPv4", structure,
                    layout.ranges.size(), bytes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvenlix-genxdb: %s\n", e.what());
        return 1;
    }
    return 0;
}
