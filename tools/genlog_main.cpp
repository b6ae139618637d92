// orvenlix-genlog LINES OUT [seed]: writes a deterministic, realistic block log of LINES
// lines to OUT, or to standard output when OUT is "-" (see genlog.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "genlog.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: orvenlix-genlog LINES OUT [seed]\n");
        return 2;
    }
    char* end = nullptr;
    std::uint64_t lines = std::strtoull(argv[1], &end, 10);
    if (!end || *end) {
        std::fprintf(stderr, "bad line count: %s\n", argv[1]);
        return 2;
    }
    std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const bool to_stdout = std::string_view(argv[2]) == "-";
    std::FILE* f = to_stdout ? stdout : std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    orvenlix::tools::generate_log(lines, seed, [f](std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); });
    if (std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
