// printf formatting as the "C" locale writes it, whatever locale the program runs under
// (QApplication adopts the user's locale, and under de_DE "%.1f" would write "70,0").
// Exact halves round as printf rounds them (12.25 -> "12.2"), unlike QString::number.
// Any thread. Nothing throws but allocation.
#pragma once

#include <QString>

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>

namespace orvenlix::detail {

// The "C" locale for the calling thread while it lives; the thread's own one afterwards.
class CLocaleScope {
public:
    CLocaleScope() : _c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (_c) _old = uselocale(_c);
    }
    ~CLocaleScope() {
        if (_c) {
            uselocale(_old);
            freelocale(_c);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t _c;
    locale_t _old = static_cast<locale_t>(0);
};

template <class... Args>
QString c_format(const char* fmt, Args... args) {
    CLocaleScope scope;
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string buf(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), fmt, args...);
    return QString::fromUtf8(buf.data(), n);
}

}  // namespace orvenlix::detail
