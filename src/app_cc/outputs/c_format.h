// printf formatting as the "C" locale writes it, whatever locale the process runs under (a
// desktop adopts the user's locale, and under de_DE "%.1f" would write "70,0"). Exact halves
// round as printf rounds them (12.25 -> "12.2"). Any thread. Nothing throws but allocation.
#pragma once

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>

namespace orvenlix::detail {

// The "C" locale for the calling thread while it lives; the thread's own one afterwards.
class CLocaleScope {
public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (c_) old_ = uselocale(c_);
    }
    ~CLocaleScope() {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t old_ = static_cast<locale_t>(0);
};

template <class... Args>
std::string c_format(const char* fmt, Args... args) {
    CLocaleScope scope;
    char small[2048];
    const int n = std::snprintf(small, sizeof small, fmt, args...);
    if (n < 0) return {};
    if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace orvenlix::detail
