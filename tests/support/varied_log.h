// A generated block log of varied lines for the tests of the analysis core and of the
// console. Test code only; header-only; nothing throws beyond allocation.
#pragma once

#include <cstdint>
#include <string>

namespace orvenlix::testing {

// A few thousand varied lines: repeated and new IPs, lines without an IP, every method,
// challenge counts, places from the locator.
inline std::string varied_log(int lines) {
    const char* types[] = {"iplist", "ua", "challenge", "ua", "other"};
    const char* reasons[] = {"in_blacklist", "empty_or_short_ua", "challenge_flood count=", "ua_blacklist:nmap", "x"};
    const char* urls[] = {"/xinfang/1", "/.env", "/", "/api/v1?x=1", "/中文/路径"};
    std::string text;
    std::uint32_t x = 12345;
    for (int i = 0; i < lines; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned k = (x >> 8) % 5;
        std::string ip =
            (x >> 20) % 13 == 0 ? "" : std::to_string((x >> 12) % 7 + 1) + "." + std::to_string((x >> 4) % 50) + ".0.1";
        std::string reason = reasons[k];
        if (k == 2) reason += std::to_string((x >> 16) % 300);
        text += "2026-09-" + std::to_string(10 + i % 20) + " " + std::to_string(i % 24) + ":00:00\tBLOCK\t" + types[k] +
                "\t" + ip + "\t" + reason + "\t" + urls[(x >> 24) % 5] + "\t" + (k == 1 ? "-" : "Mozilla/5.0") + "\n";
    }
    return text;
}

}  // namespace orvenlix::testing
