// The rule sets that label one record: the scope of its source address, the attack
// method and target surface, and the verdict with its NAT-exit flag, plus their tables.
// Pure functions of their arguments and the constant tables; any thread. Nothing throws
// beyond allocation (the ICU case mapping's failure as std::runtime_error).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app_cc/engine/count_map.h"
#include "app_geo/geo_types.h"
#include "app_cc/input/log_record.h"

namespace orvenlix {

inline constexpr std::array<std::string_view, 6> GREATER_CN_CODES = {"HK", "MO", "TW", "HKG", "MAC", "TWN"};
inline constexpr std::array<std::string_view, 3> GREATER_CN_HINTS = {"香港", "澳门", "台湾"};
inline constexpr std::array<std::string_view, 4> RESERVED_HINTS = {"保留", "reserved", "Reserved", "局域网"};

inline constexpr std::string_view XINFANG_HINT = "/xinfang";
inline constexpr std::array<std::string_view, 28> SENSITIVE_TOKENS = {
    "config",     ".aws",      ".git",       "actuator", "backup", "secrets", "storage",
    "laravel",    "_profiler", "wp-content", "www",      "site",   "dev",     "src",
    "core",       "backend",   "apps",       "prod",     "aws",    ".env",    ".well-known",
    "phpmyadmin", "admin",     "login",      "api",      "upload", "tmp",     "test"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> UA_TOOL_LABEL = {{
    {"nmap", "端口/服务扫描 (nmap)"},
    {"zgrab", "端口扫描 (zgrab)"},
    {"libwww-perl", "Perl 脚本客户端"},
    {"python-requests", "Python 脚本爬虫"},
    {"python-urllib", "Python 脚本爬虫"},
    {"go-http-client", "Go 自动化客户端"},
    {"ahrefsbot", "爬虫 (AhrefsBot)"},
    {"headlesschrome", "无头浏览器 (HeadlessChrome)"},
}};

inline constexpr std::array<std::string_view, 6> CN_CONSUMER_ISP_HINTS = {"移动", "电信", "联通",
                                                                          "广电", "铁通", "宽带"};

// --- Scope ---
// `info` may be null (absent).
Scope region_scope_id(const GeoInfo* info);
std::string_view region_scope(const GeoInfo* info);
bool is_domestic(const GeoInfo* info, bool mainland_only = false);
bool is_foreign(const GeoInfo* info, bool mainland_only = true);

// --- Classification ---
struct AttackClass {
    std::string method_cat;
    std::string tool_or_reason;
    std::string target_surface;
    std::string note;
};
AttackClass classify_attack(const LogRecord& rec);
std::string _ua_tool_label(std::string_view tool);

// The compact form used by the run: no note is composed.
Target target_of(const LogRecord& rec);
// The target surface of a (trimmed) URL whose first path segment is `seg`; `ascii`: the
// caller knows that no byte of the URL is 0x80 or above.
Target target_of_url(std::string_view url, std::string_view seg, bool ascii = false);
// The method and tool of a (type, reason) pair.
std::pair<Method, std::string_view> method_of(std::string_view type, std::string_view reason) noexcept;
std::pair<Method, std::string_view> method_of(const LogRecord& rec) noexcept;
// The method note from the record's type and reason (and its method).
std::string method_note(const LogRecord& rec);

// Leftmost "count=(\d+)" in `reason` as canonical decimal text ("0" for zeros); empty
// when there is no match.
std::string challenge_count(std::string_view reason);

// --- Judgement ---
struct Judgement {
    std::string verdict;
    bool nat_risk = false;
    std::string note;
};
Judgement judge_record(const LogRecord& rec, const CountMap& ip_count);

struct JudgementId {
    Verdict verdict;
    bool nat_risk;
    VerdictNote note;
};
// `count` is the number of records of the record's IP in the whole run.
JudgementId judge_record_id(const LogRecord& rec, std::int64_t count) noexcept;

// What the verdict rules need of a record's (type, reason): the records of one class from
// one source share their verdict, so a run can settle verdicts from counts per class.
enum class RuleClass : std::uint8_t { blacklist, ua_tool, ua_empty, challenge, other };
RuleClass rule_class(std::string_view type, std::string_view reason) noexcept;
// The rule class of a method: records of one method share their class.
RuleClass rule_class_of(Method m) noexcept;
// The judgement of a record of class c from a source with this scope, ISP text (as the
// record reads it) and number of records in the run.
JudgementId judge_class(RuleClass c, Scope scope, std::string_view isp, std::int64_t count) noexcept;

}  // namespace orvenlix
