// The vocabulary of the analysis: the domain enumerations and, for each, one table of its
// key (an identifier) and its label (the text the report and its outputs show), in the
// order of the enumeration. The report carries the enumerations; everything that turns one
// into text reads these tables (report_text, display_text); their colours are in
// report_texts.h, indexed by the enumerations.
// Constants and constexpr functions; any thread. Nothing here throws.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace orvenlix {

// The five scopes, in the order of their labels.
enum class Scope : std::uint8_t { mainland, greater_cn, foreign, reserved, unknown };
// Method categories; `none` is the unset state (reads as the empty text).
enum class Method : std::uint8_t { none, blacklist, ua_tool, ua_empty, ua_other, challenge, other };
// Target surfaces; `none` is unset.
enum class Target : std::uint8_t { none, xinfang, sensitive, root, path };
// Verdicts; `none` is unset.
enum class Verdict : std::uint8_t { none, confirmed, suspicious, review };
// The verdict notes; `none` is unset.
enum class VerdictNote : std::uint8_t {
    none,
    blacklist,
    blacklist_nat,
    ua_tool,
    ua_empty_foreign,
    ua_empty_review,
    ua_empty_suspicious,
    challenge,
    other
};

struct Term {
    std::string_view key;
    std::string_view label;
};

inline constexpr std::array<Term, 5> SCOPE_TERMS = {{
    {"mainland", "中国大陆"},
    {"greater_cn", "中国港澳台"},
    {"foreign", "境外"},
    {"reserved", "保留地址"},
    {"unknown", "归属未知"},
}};
static_assert(SCOPE_TERMS.size() == static_cast<std::size_t>(Scope::unknown) + 1);

inline constexpr std::array<Term, 7> METHOD_TERMS = {{
    {"none", ""},
    {"blacklist", "已知恶意IP黑名单命中"},
    {"ua_tool", "恶意工具/扫描器 UA"},
    {"ua_empty", "空/短 UA 隐匿探测"},
    {"ua_other", "异常 UA"},
    {"challenge", "挑战验证洪水 (CC洪水)"},
    {"other", "其他"},
}};
static_assert(METHOD_TERMS.size() == static_cast<std::size_t>(Method::other) + 1);

inline constexpr std::array<Term, 5> TARGET_TERMS = {{
    {"none", ""},
    {"xinfang", "信访模块自动化枚举"},
    {"sensitive", "敏感文件/配置/框架路径探测"},
    {"root", "站点根路径/通用扫描"},
    {"path", "站点路径探测"},
}};
static_assert(TARGET_TERMS.size() == static_cast<std::size_t>(Target::path) + 1);

inline constexpr std::array<Term, 4> VERDICT_TERMS = {{
    {"none", ""},
    {"confirmed", "确认攻击"},
    {"suspicious", "高度可疑"},
    {"review", "疑似误判-需复核"},
}};
static_assert(VERDICT_TERMS.size() == static_cast<std::size_t>(Verdict::review) + 1);

inline constexpr std::array<Term, 9> VERDICT_NOTE_TERMS = {{
    {"none", ""},
    {"blacklist", "已知恶意 IP 黑名单命中（确认攻击）"},
    {"blacklist_nat", "已知恶意 IP 黑名单命中（确认攻击）；来源为国内运营商 NAT 出口，按 /32 硬封存在连带误伤风险"},
    {"ua_tool", "恶意工具/扫描器 UA，确认攻击"},
    {"ua_empty_foreign", "境外空/短 UA，隐匿自动化请求，确认攻击"},
    {"ua_empty_review", "国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），需复核"},
    {"ua_empty_suspicious", "国内空/短 UA 且频次不低，可疑"},
    {"challenge", "挑战验证洪水，确认 CC 攻击"},
    {"other", "无法明确归类，按可疑处理"},
}};
static_assert(VERDICT_NOTE_TERMS.size() == static_cast<std::size_t>(VerdictNote::other) + 1);

// The table of an enumeration, chosen by the type of the value (for code that serves several).
constexpr const auto& terms_of(Scope) noexcept { return SCOPE_TERMS; }
constexpr const auto& terms_of(Method) noexcept { return METHOD_TERMS; }
constexpr const auto& terms_of(Target) noexcept { return TARGET_TERMS; }
constexpr const auto& terms_of(Verdict) noexcept { return VERDICT_TERMS; }
constexpr const auto& terms_of(VerdictNote) noexcept { return VERDICT_NOTE_TERMS; }

// An enumeration of this vocabulary (one with a table).
template <class E>
concept VocabularyEnum = std::is_enum_v<E> && requires(E e) {
    terms_of(e);
};

// The number of values of an enumeration of the vocabulary.
template <VocabularyEnum E>
inline constexpr std::size_t TERM_COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(terms_of(E{}))>>;

template <VocabularyEnum E>
constexpr const Term& term(E v) noexcept {
    assert(static_cast<std::size_t>(v) < TERM_COUNT<E>);
    return terms_of(v)[static_cast<std::size_t>(v)];
}

// The text by which the report's data outputs name a value (the JSON export, the CSVs, the
// console's summary lines, the records): a scope by its key ("mainland"), every other
// value by its label ("确认攻击").
constexpr std::string_view report_text(Scope s) noexcept { return term(s).key; }
template <VocabularyEnum E>
constexpr std::string_view report_text(E v) noexcept {
    return term(v).label;
}

// The text by which the page and the window show a value: its label ("中国大陆", "确认攻击").
template <VocabularyEnum E>
constexpr std::string_view display_text(E v) noexcept {
    return term(v).label;
}

}  // namespace orvenlix
