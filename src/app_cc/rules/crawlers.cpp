#include "app_cc/rules/crawlers.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvenlix {

namespace {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether s holds `word` (lower case) at `at`, compared without ASCII case.
bool word_at(std::string_view s, std::size_t at, std::string_view word) noexcept {
    if (at > s.size() || s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (ascii_lower(s[at + k]) != word[k]) return false;
    return true;
}

// Whether s holds `word` (lower case, not empty) anywhere, compared without ASCII case.
bool holds_word(std::string_view s, std::string_view word) noexcept {
    if (word.empty() || s.size() < word.size()) return false;
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i)
        if (ascii_lower(s[i]) == word[0] && word_at(s, i + 1, word.substr(1))) return true;
    return false;
}

// At a 'b' or 'p' (any case) at i: whether it begins "bot" or lies in "spider" or "encrypt".
bool crawler_word_at(std::string_view ua, std::size_t i) noexcept {
    if (ascii_lower(ua[i]) == 'b') return word_at(ua, i, "bot");
    return (i >= 1 && word_at(ua, i - 1, "spider")) || (i >= 5 && word_at(ua, i - 5, "encrypt"));
}

// Whether the UA holds "bot", "spider" or "encrypt" in any case: every token of the table
// holds one of them, and a browser's UA has few 'b's and 'p's to look at.
bool may_name_crawler(std::string_view ua) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lower_bit = _mm_set1_epi8(0x20);
    const __m128i b = _mm_set1_epi8('b'), p = _mm_set1_epi8('p');
    for (; i + 16 <= ua.size(); i += 16) {
        __m128i v;
        std::memcpy(&v, ua.data() + i, sizeof v);
        v = _mm_or_si128(v, lower_bit);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, b), _mm_cmpeq_epi8(v, p))));
        while (mask != 0) {
            if (crawler_word_at(ua, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < ua.size(); ++i) {
        const char c = ascii_lower(ua[i]);
        if ((c == 'b' || c == 'p') && crawler_word_at(ua, i)) return true;
    }
    return false;
}

}  // namespace

Crawler crawler_in_ua(std::string_view ua) noexcept {
    if (ua.size() < 3 || !may_name_crawler(ua)) return Crawler::none;
    for (std::size_t c = 1; c < CRAWLER_TERMS.size(); ++c)
        for (std::string_view token : CRAWLER_TERMS[c].ua_tokens)
            if (holds_word(ua, token)) return static_cast<Crawler>(c);
    return Crawler::none;
}

std::size_t RecentCrawlers::slot_of(std::string_view ua) noexcept {
    const std::size_t n = ua.size();
    if (n == 0) return 0;
    auto b = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(ua[i])}; };
    const std::uint64_t x =
        n ^ b(0) << 8 ^ b(n / 4) << 16 ^ b(n / 2) << 24 ^ b(3 * n / 4) << 32 ^ b(n - 1) << 40 ^ b(n - 1 - n / 8) << 48;
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ULL) >> (64 - BITS));
}

Crawler RecentCrawlers::named(std::string_view ua) {
    Slot& s = slots_[slot_of(ua)];
    // (compared as views: an empty UA's view may have no data pointer, which memcmp must not get)
    if (s.used && std::string_view(s.ua) == ua) return s.crawler;
    const Crawler c = crawler_in_ua(ua);
    if (ua.size() <= MAX_UA) {
        s.ua.assign(ua);
        s.crawler = c;
        s.used = true;
    }
    return c;
}

CrawlerCheck check_crawler_isp(Crawler claimed, std::string_view isp) noexcept {
    if (claimed == Crawler::none) return CrawlerCheck::none;
    const CrawlerTerm& term = crawler_term(claimed);
    bool has_hint = false;
    for (std::string_view hint : term.isp_hints) {
        if (hint.empty()) continue;
        has_hint = true;
        if (holds_word(isp, hint)) return CrawlerCheck::verified;
    }
    const bool known = !isp.empty() && isp != "未知" && isp != "0";
    return has_hint && known ? CrawlerCheck::spoofed : CrawlerCheck::unverified;
}

std::string crawler_tag(Crawler claimed, CrawlerCheck check) {
    if (claimed == Crawler::none || check == CrawlerCheck::none) return {};
    return std::string(crawler_check_text(check)) + " " + std::string(crawler_term(claimed).label);
}

bool crawler_host(Crawler c, std::string_view host) noexcept {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    for (std::string_view domain : crawler_term(c).domains) {
        if (domain.empty() || host.size() < domain.size()) continue;
        const std::size_t at = host.size() - domain.size();
        if (word_at(host, at, domain) && (at == 0 || host[at - 1] == '.')) return true;
    }
    return false;
}

}  // namespace orvenlix
