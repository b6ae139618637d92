/*
 * Turns a log record's rule type and reason into the texts and verdicts of the reports. method_of
 * and rule_class each read the trimmed type and reason, the first for classification (method, tool
 * and note, with target_of judging the URL), the second for judgement, where judge_class weighs
 * the rule class against the record's scope, ISP and the count of its IP. region_scope_id maps
 * GeoInfo to the Scope that is_domestic and is_foreign read. Both readers of type and reason rely
 * on the same spellings.
 */
#include "app_cc/rules/rules.h"

#include <cassert>

#include "app_cc/input/log_parser.h"
#include "app_cc/input/log_parser_internal.h"
#include "app_cc/input/place_text.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/rules/token_search.h"

namespace orvenlix {

namespace {

bool contains_any(std::string_view text, const auto& hints) noexcept {
    for (std::string_view h : hints)
        if (text.find(h) != std::string_view::npos) return true;
    return false;
}

bool starts_with(std::string_view s, std::string_view p) noexcept {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

}  // namespace

// ---------------------------------------------------------------- texts of the enums

std::string_view scope_text(Scope s) noexcept { return report_text(s); }
std::string_view method_text(Method m) noexcept { return report_text(m); }
std::string_view target_text(Target t) noexcept { return report_text(t); }
std::string_view verdict_text(Verdict v) noexcept { return report_text(v); }
std::string_view verdict_note_text(VerdictNote n) noexcept { return report_text(n); }

// ---------------------------------------------------------------- record accessors

namespace {
// A pointer to a GeoInfo member picks the field, so the four place accessors share one path
// through place_text with the record's located flag and GeoInfo.
std::string_view place(const LogRecord& r, const std::string GeoInfo::*field) noexcept {
    return place_text(r._located, r._geo.get(), field);
}
}  // namespace

std::string_view LogRecord::country() const noexcept { return place(*this, &GeoInfo::country); }
std::string_view LogRecord::province() const noexcept { return place(*this, &GeoInfo::province); }
std::string_view LogRecord::city() const noexcept { return place(*this, &GeoInfo::city); }
std::string_view LogRecord::isp() const noexcept { return place(*this, &GeoInfo::isp); }
// Empty when no method is set; otherwise the second half of method_of: "abc" for the reason
// "ua_blacklist:abc", the fixed "challenge_flood" for a challenge.
std::string_view LogRecord::tool() const noexcept {
    if (_method == Method::none) return {};
    return method_of(*this).second;
}
std::string_view LogRecord::seg() const noexcept { return detail::url_first_seg_view(url()); }
std::string LogRecord::mnote() const { return _method == Method::none ? std::string() : method_note(*this); }

// ---------------------------------------------------------------- scope

Scope region_scope_id(const GeoInfo* info) {
    // The order decides: reserved hints in the country come first, then greater-China codes, then
    // greater-China hints in country plus province, and only then mainland, so a country starting
    // with 中国 whose province holds such a hint counts as greater_cn. The code is trimmed and
    // upper-cased, so " cn" matches "CN".
    if (!info) return Scope::unknown;
    std::string cc = to_upper_full(trim(info->country_code));
    std::string_view country = trim(info->country);
    std::string_view province = trim(info->province);
    if (cc.empty() && country.empty()) return Scope::unknown;
    if (contains_any(country, RESERVED_HINTS)) return Scope::reserved;
    for (std::string_view code : GREATER_CN_CODES)
        if (cc == code) return Scope::greater_cn;
    std::string both = std::string(country) + std::string(province);
    if (contains_any(both, GREATER_CN_HINTS)) return Scope::greater_cn;
    if (cc == "CN" || starts_with(country, "中国")) return Scope::mainland;
    return Scope::foreign;
}

std::string_view region_scope(const GeoInfo* info) { return scope_text(region_scope_id(info)); }

bool is_domestic(const GeoInfo* info, bool mainland_only) {
    // Unknown, reserved and mainland scopes all count as domestic; greater_cn only when
    // mainland_only is false.
    switch (region_scope_id(info)) {
    case Scope::foreign: return false;
    case Scope::greater_cn: return !mainland_only;
    default: return true;
    }
}

// An unknown place is domestic for is_domestic yet not foreign here; the flag is not read.
bool is_foreign(const GeoInfo* info, bool /*mainland_only*/) { return region_scope_id(info) == Scope::foreign; }

// ---------------------------------------------------------------- classification

std::string _ua_tool_label(std::string_view tool) {
    // Exact match on the tool name; an unlisted tool gets a generic label with its name in
    // parentheses.
    for (auto& [key, label] : UA_TOOL_LABEL)
        if (key == tool) return std::string(label);
    return "其他恶意工具 (" + std::string(tool) + ")";
}

Target target_of_url(std::string_view url, std::string_view seg, bool ascii) {
    // A URL holding XINFANG_HINT is xinfang even when it also holds a sensitive token; then come
    // sensitive, root for an empty first segment, else path. `ascii` is the caller's promise,
    // asserted in debug builds, that lets the lowering test be skipped.
    assert(!ascii || is_ascii(url));
    if (url.find(XINFANG_HINT) != std::string_view::npos) return Target::xinfang;
    // (tokens are ASCII and matched without regard to case: the full lower-casing matters
    // only where it makes ASCII of other characters)
    const bool sensitive =
        ascii || !lowers_into_ascii(url) ? has_sensitive_token(url) : has_sensitive_token(to_lower_full(url));
    if (sensitive) return Target::sensitive;
    if (seg.empty()) return Target::root;
    return Target::path;
}

Target target_of(const LogRecord& rec) { return target_of_url(rec.url(), rec.seg()); }

std::pair<Method, std::string_view> method_of(std::string_view type, std::string_view reason) noexcept {
    // Exact, case-sensitive spellings after trimming. The 13 characters of "ua_blacklist:" are cut
    // to leave the tool; any other ua reason is ua_other, a challenge always names
    // "challenge_flood", and any other type is other with its reason.
    type = trim(type);
    reason = trim(reason);
    if (type == "iplist") return {Method::blacklist, reason};
    if (type == "ua") {
        if (starts_with(reason, "ua_blacklist:")) return {Method::ua_tool, reason.substr(13)};
        if (reason == "empty_or_short_ua") return {Method::ua_empty, reason};
        return {Method::ua_other, reason};
    }
    if (type == "challenge") return {Method::challenge, "challenge_flood"};
    return {Method::other, reason};
}

std::pair<Method, std::string_view> method_of(const LogRecord& rec) noexcept {
    return method_of(rec.type(), rec.reason());
}

std::string challenge_count(std::string_view reason) {
    // Reads the digits after the first "count=" that has any, by code point through digit_value,
    // dropping leading zeros and keeping the number as text: "count=x count=007" gives "7",
    // "count=00" gives "0", and no digits anywhere gives an empty text.
    std::size_t from = 0;
    for (;;) {
        std::size_t at = reason.find("count=", from);
        if (at == std::string_view::npos) return {};
        std::size_t i = at + 6;
        std::string digits;
        while (i < reason.size()) {
            std::size_t j = i;
            char32_t c = next_code_point(reason, j);
            int d = digit_value(c);
            if (d < 0) break;
            if (!digits.empty() || d != 0) digits.push_back(static_cast<char>('0' + d));
            i = j;
        }
        if (i > at + 6) return digits.empty() ? std::string("0") : digits;
        from = at + 1;
    }
}

std::string method_note(const LogRecord& rec) {
    auto [method, tool] = method_of(rec);
    std::string_view type = trim(rec.type());
    std::string_view reason = trim(rec.reason());
    // A challenge with no count found is still written with count=0; other and none fall through
    // to the trimmed "type / reason".
    switch (method) {
    case Method::blacklist: return "IP 命中内置黑名单（已知恶意来源）";
    case Method::ua_tool: return "命中恶意 UA：" + _ua_tool_label(tool);
    case Method::ua_empty: return "请求未携带或仅携带极短 UA，常用于隐藏身份/自动化";
    case Method::ua_other: return std::string(reason);
    case Method::challenge: {
        std::string n = challenge_count(reason);
        return "短时间内触发大量验证码/挑战 (count=" + (n.empty() ? std::string("0") : n) + ")";
    }
    case Method::other:
    case Method::none: break;
    }
    return std::string(type) + " / " + std::string(reason);
}

AttackClass classify_attack(const LogRecord& rec) {
    auto [method, tool] = method_of(rec);
    return AttackClass{std::string(method_text(method)), std::string(tool), std::string(target_text(target_of(rec))),
                       method_note(rec)};
}

// ---------------------------------------------------------------- judgement

RuleClass rule_class(std::string_view type, std::string_view reason) noexcept {
    // Mirrors method_of, except that a ua reason other than the two known ones is other here, as
    // rule_class_of maps ua_other.
    type = trim(type);
    reason = trim(reason);
    if (type == "iplist") return RuleClass::blacklist;
    if (type == "ua") {
        if (starts_with(reason, "ua_blacklist:")) return RuleClass::ua_tool;
        if (reason == "empty_or_short_ua") return RuleClass::ua_empty;
    }
    if (type == "challenge") return RuleClass::challenge;
    return RuleClass::other;
}

RuleClass rule_class_of(Method m) noexcept {
    switch (m) {
    case Method::blacklist: return RuleClass::blacklist;
    case Method::ua_tool: return RuleClass::ua_tool;
    case Method::ua_empty: return RuleClass::ua_empty;
    case Method::challenge: return RuleClass::challenge;
    case Method::none:
    case Method::ua_other:
    case Method::other: break;
    }
    return RuleClass::other;
}

JudgementId judge_class(RuleClass c, Scope scope, std::string_view isp, std::int64_t count) noexcept {
    // Only a blacklist hit from a mainland address whose ISP text holds a consumer-ISP hint is
    // marked NAT risk. An empty or short UA is confirmed only from abroad; elsewhere `count`
    // decides, so 2 gives review and 3 suspicious.
    switch (c) {
    case RuleClass::blacklist: {
        bool nat = scope == Scope::mainland && contains_any(isp, CN_CONSUMER_ISP_HINTS);
        return {Verdict::confirmed, nat, nat ? VerdictNote::blacklist_nat : VerdictNote::blacklist};
    }
    case RuleClass::ua_tool: return {Verdict::confirmed, false, VerdictNote::ua_tool};
    case RuleClass::ua_empty:
        if (scope == Scope::foreign) return {Verdict::confirmed, false, VerdictNote::ua_empty_foreign};
        if (count <= 2) return {Verdict::review, false, VerdictNote::ua_empty_review};
        return {Verdict::suspicious, false, VerdictNote::ua_empty_suspicious};
    case RuleClass::challenge: return {Verdict::confirmed, false, VerdictNote::challenge};
    case RuleClass::other: break;
    }
    return {Verdict::suspicious, false, VerdictNote::other};
}

JudgementId judge_record_id(const LogRecord& rec, std::int64_t count) noexcept {
    return judge_class(rule_class(rec.type(), rec.reason()), rec._scope, rec.isp(), count);
}

Judgement judge_record(const LogRecord& rec, const CountMap& ip_count) {
    // A record without an IP is judged with count 0, so its empty UA is reviewed unless its scope
    // is foreign.
    JudgementId j = judge_record_id(rec, rec.ip().empty() ? 0 : ip_count.get(rec.ip()));
    return Judgement{std::string(verdict_text(j.verdict)), j.nat_risk, std::string(verdict_note_text(j.note))};
}

}  // namespace orvenlix
