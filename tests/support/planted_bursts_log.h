// A block log for the attack-timeline tests of the engine and the desktop: a quiet hour of 2
// records a minute with two planted bursts, 10:20-10:24 (50 a minute, from 6.6.6.6 and
// 7.7.7.7) and 10:40 alone (40, from 8.8.8.8), and one line whose time is unreadable.
#pragma once

#include <cstdio>
#include <string>

namespace orvenlix::test {

inline std::string planted_bursts_log() {
    std::string log;
    char line[160];
    for (int minute = 0; minute < 60; ++minute) {
        auto put = [&](const char* type, const std::string& ip, int second) {
            std::snprintf(line, sizeof line, "2026-09-21 10:%02d:%02d\tBLOCK\t%s\t%s\tr\t/\tx\n", minute, second, type,
                          ip.c_str());
            log += line;
        };
        put("ua", "9.0.0." + std::to_string(minute), 1);
        put("iplist", "9.0.1." + std::to_string(minute), 2);
        if (minute >= 20 && minute < 25)
            for (int i = 0; i < 48; ++i) put("challenge", i < 30 ? "6.6.6.6" : "7.7.7.7", i % 60);
        if (minute == 40)
            for (int i = 0; i < 38; ++i) put("challenge", "8.8.8.8", i);
    }
    log += "garbage\tBLOCK\tua\t1.1.1.1\tr\t/\tx\n";
    return log;
}

}  // namespace orvenlix::test
