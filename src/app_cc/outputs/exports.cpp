#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/exports_internal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app_cc/outputs/csv_field.h"
#include "app_xdb/json_string.h"
#include "app_cc/engine/work_parts.h"
#include "app_cc/outputs/replacing_file.h"

namespace orvenlix {

namespace {

// A big report is written in chunks of about this size, not made whole in memory first.
constexpr std::size_t CHUNK = 1 << 20;

// ---------------------------------------------------------------- JSON

// Every JSON string of the report, keys included (ill-formed UTF-8, e.g. in a file name,
// replaced so that the file stays readable).
void json_string(std::string& out, std::string_view text) { append_json_string(out, text, JsonNonAscii::as_is); }

// The most digits (and sign) of a count.
constexpr std::size_t DIGITS = 20;

// Raw stores of a text's pieces from a position with room enough for them (a TextBuffer's
// room, or a buffer of that size).
struct Store {
    char* at;
    template <std::size_t N>
    void literal(const char (&text)[N]) noexcept {
        std::memcpy(at, text, N - 1);
        at += N - 1;
    }
    void text(std::string_view t) noexcept {
        if (!t.empty()) std::memcpy(at, t.data(), t.size());
        at += t.size();
    }
    void json(std::string_view t) noexcept { at = store_json_string(at, t, JsonNonAscii::as_is); }
    void number(std::int64_t n) noexcept { at = std::to_chars(at, at + DIGITS, n).ptr; }
    void push(char c) noexcept { *at++ = c; }
};

// Writes members and elements with the indented layout: every member on its own line,
// two blanks per level, "key": value, empty containers as {} and [].
class JsonWriter {
public:
    // With `flush`, the text goes to it in chunks of about CHUNK bytes as it is made.
    explicit JsonWriter(std::string& out, const TextSink* flush = nullptr) : out_(out), flush_(flush) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        item();
        json_string(out_, k);
        out_ += ": ";
        pending_value_ = true;
    }
    // A key of the report's own, which needs no escape (printable ASCII, no quote or
    // backslash): written as it is.
    void own_key(std::string_view k) {
        assert(std::all_of(k.begin(), k.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }));
        item();
        out_.push_back('"');
        out_ += k;
        out_ += "\": ";
        pending_value_ = true;
    }
    void value_raw(std::string_view v) {
        if (!pending_value_) item();
        pending_value_ = false;
        out_ += v;
    }
    void value(std::int64_t v) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        value_raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void value(bool v) { value_raw(v ? "true" : "false"); }
    void value(std::string_view v) {
        if (!pending_value_) item();
        pending_value_ = false;
        json_string(out_, v);
    }
    // A CountMap or an EnumCounts: its keys' texts (key_text) and counts. (Maps of
    // networks have millions of entries: an entry of a short key is stored whole first.)
    template <class Counts>
    void count_map(const Counts& m) {
        begin_object();
        const std::size_t indent = 2 * levels_.size();
        constexpr std::size_t SHORT_KEY = 64, MOST_INDENT = 16;
        for (const auto& [k, v] : m) {
            const std::string_view text = key_text(k);
            if (text.size() > SHORT_KEY || indent > MOST_INDENT) {
                key(text);
                value(v);
                continue;
            }
            char entry[2 + MOST_INDENT + json_string_room(SHORT_KEY) + 2 + DIGITS];
            Store to{entry};
            if (!levels_.back().empty) to.push(',');
            levels_.back().empty = false;
            to.push('\n');
            std::memset(to.at, ' ', indent);
            to.at += indent;
            to.json(text);
            to.literal(": ");
            to.number(v);
            if (flush_ && out_.size() >= CHUNK) flush();
            out_.append(entry, static_cast<std::size_t>(to.at - entry));
        }
        end_object();
    }
    void strings(const std::vector<std::string>& v) {
        begin_array();
        for (auto& s : v) value(std::string_view(s));
        end_array();
    }
    // A member under one of the report's own keys: `own_key` and its value in one call.
    void member(std::string_view k, std::int64_t v) {
        own_key(k);
        value(v);
    }
    void member(std::string_view k, bool v) {
        own_key(k);
        value(v);
    }
    void member(std::string_view k, std::string_view v) {
        own_key(k);
        value(v);
    }
    void member(std::string_view k, const CountMap& m) {
        own_key(k);
        count_map(m);
    }
    template <VocabularyEnum E>
    void member(std::string_view k, const EnumCounts<E>& m) {
        own_key(k);
        count_map(m);
    }
    // A value of the vocabulary by its report_text.
    template <VocabularyEnum E>
    void member(std::string_view k, E v) {
        own_key(k);
        value(report_text(v));
    }
    void member(std::string_view k, const std::vector<std::string>& v) {
        own_key(k);
        strings(v);
    }
    void member(std::string_view, const char*) = delete;  // would be taken as a bool

    // The innermost container got `items` of its items from another writer.
    void written_apart(std::size_t items) {
        if (items > 0) levels_.back().empty = false;
    }
    // Hands what is made so far to the sink (with one), else leaves it in `out`.
    void flush() {
        if (!flush_) return;
        (*flush_)(out_);
        out_.clear();
    }

private:
    struct Level {
        bool empty = true;
    };
    void item() {
        if (flush_ && out_.size() >= CHUNK) {
            (*flush_)(out_);
            out_.clear();
        }
        if (!levels_.empty()) {
            if (!levels_.back().empty) out_.push_back(',');
            levels_.back().empty = false;
            out_.push_back('\n');
            out_.append(2 * levels_.size(), ' ');
        }
    }
    void open(char c) {
        if (!pending_value_) item();
        pending_value_ = false;
        out_.push_back(c);
        levels_.push_back({});
    }
    void close(char c) {
        bool empty = levels_.back().empty;
        levels_.pop_back();
        if (!empty) {
            out_.push_back('\n');
            out_.append(2 * levels_.size(), ' ');
        }
        out_.push_back(c);
    }

    std::string& out_;
    const TextSink* flush_;
    std::vector<Level> levels_;
    bool pending_value_ = false;
};

// ---------------------------------------------------------------- CSV

constexpr std::string_view BOM = "\xEF\xBB\xBF";

void csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out.push_back(',');
        first = false;
        csv_field(out, f);
    }
    out += "\r\n";
}

// Hands a full chunk of `out` to the file.
void pass_on(std::string& out, ReplacingFile& file) {
    if (out.size() < CHUNK) return;
    file.append(out);
    out.clear();
}

// "key×count;…" of a CountMap or an EnumCounts.
template <class Counts>
std::string joined(const Counts& m) {
    std::string s;
    for (const auto& [k, v] : m) {
        if (!s.empty()) s.push_back(';');
        s += key_text(k);
        s += "×";
        s += std::to_string(v);
    }
    return s;
}

}  // namespace

void write_replacing(const std::filesystem::path& path, std::string_view content) {
    ReplacingFile file(path);
    file.append(content);
    file.commit();
}

namespace {

// The rows of the per-IP table are made in chunks of this many.
constexpr std::size_t ROWS_PER_CHUNK = 2048;

// A value of the vocabulary as a JSON string after `Prefix` (and before `Suffix`), made once
// per process: rows write the same few dozen texts millions of times, each in one append.
template <const char* Prefix, const char* Suffix, VocabularyEnum E>
std::string_view quoted(E v) {
    static const auto texts = [] {
        std::array<std::string, TERM_COUNT<E>> t;
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = Prefix;
            json_string(t[i], report_text(static_cast<E>(i)));
            t[i] += Suffix;
        }
        return t;
    }();
    return texts[static_cast<std::size_t>(v)];
}

// The fixed texts around the rows' members (linked for the table above).
constexpr char NOTHING[] = "";
constexpr char SCOPE_KEY[] = ",\n      \"scope\": ";
constexpr char VERDICT_KEY[] = ",\n      \"verdict\": ";
constexpr char COUNT_KEY[] = "\n        ";
constexpr char COUNT_VALUE[] = ": ";
// A count's key as an entry of the counts ("\n        KEY: "), and the room it may take.
std::size_t key_room(std::string_view key) {
    return sizeof COUNT_KEY + json_string_room(key.size()) + sizeof COUNT_VALUE;
}
void store_key(Store& to, std::string_view key) {
    to.literal(COUNT_KEY);
    to.json(key);
    to.literal(COUNT_VALUE);
}
template <VocabularyEnum E>
std::size_t key_room(E key) {
    return quoted<COUNT_KEY, COUNT_VALUE>(key).size();
}
template <VocabularyEnum E>
void store_key(Store& to, E key) {
    to.text(quoted<COUNT_KEY, COUNT_VALUE>(key));
}

// A row's counts as an object, then `next` (the key after them).
template <class Counts, std::size_t N>
void store_counts(TextBuffer& out, const Counts& m, const char (&next)[N]) {
    char sep = '{';
    for (const auto& [k, n] : m) {
        Store to{out.room(1 + key_room(k) + DIGITS)};
        to.push(sep);
        sep = ',';
        store_key(to, k);
        to.number(n);
        out.end_at(to.at);
    }
    constexpr char CLOSE[] = "\n      }";
    Store to{out.room(sizeof CLOSE + N)};
    if (m.empty())
        to.literal("{}");
    else
        to.literal(CLOSE);
    to.literal(next);
    out.end_at(to.at);
}

}  // namespace

namespace detail {

QuotedMemo::QuotedMemo(std::string_view prefix) : prefix_(prefix.size()) {
    quoted_ = prefix;
    quoted_ += "\"\"";
}

std::string_view QuotedMemo::of(std::string_view text) {
    if (text.data() != last_.data() || text.size() != last_.size()) {
        last_ = text;
        quoted_.resize(prefix_);
        json_string(quoted_, text);
    }
    return quoted_;
}

// Written straight, for it is written millions of times: the members' keys and indents are
// fixed, and each stretch is stored into room asked for once.
void JsonRowWriter::row(TextBuffer& out, std::string_view ip, const IpSummary& s, std::string_view before) {
    const std::string_view scope = quoted<SCOPE_KEY, NOTHING>(s.scope),
                           verdict = quoted<VERDICT_KEY, NOTHING>(s.verdict);
    const std::string_view country = country_.of(s.country()), province = province_.of(s.province()),
                           city = city_.of(s.city()), isp = isp_.of(s.isp());
    constexpr char OPEN[] = ": {\n      \"count\": ";
    constexpr char NAT[] = ",\n      \"nat_risk\": true,\n      \"types\": ";
    constexpr char NO_NAT[] = ",\n      \"nat_risk\": false,\n      \"types\": ";
    {
        Store to{out.room(before.size() + json_string_room(ip.size()) + sizeof OPEN + DIGITS + scope.size() +
                          country.size() + province.size() + city.size() + isp.size() + verdict.size() +
                          sizeof NO_NAT)};
        to.text(before);
        to.json(ip);
        to.literal(OPEN);
        to.number(s.count);
        to.text(scope);
        to.text(country);
        to.text(province);
        to.text(city);
        to.text(isp);
        to.text(verdict);
        if (s.nat_risk)
            to.literal(NAT);
        else
            to.literal(NO_NAT);
        out.end_at(to.at);
    }
    store_counts(out, s.types, ",\n      \"methods\": ");
    store_counts(out, s.methods, ",\n      \"targets\": ");
    constexpr char URL[] = ",\n      \"sample_url\": ";
    store_counts(out, s.targets, URL);
    constexpr char REASON[] = ",\n      \"sample_reason\": ", CLOSE[] = "\n    }";
    const std::string_view url = s.sample_url(), reason = s.sample_reason();
    Store to{out.room(json_string_room(url.size()) + sizeof REASON + json_string_room(reason.size()) + sizeof CLOSE)};
    to.json(url);
    to.literal(REASON);
    to.json(reason);
    to.literal(CLOSE);
    out.end_at(to.at);
}

}  // namespace detail

namespace {

// The report's JSON text into `out`, or, with `flush`, through `out` into it; the per-IP
// rows are made on `threads` threads (0: one per core).
void write_json(const AnalysisReport& r, bool with_errors, std::string& out, const TextSink* flush, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    JsonWriter w(out, flush);
    w.begin_object();
    w.member("total", r.total);
    w.member("unique_ips", r.unique_ips);
    w.member("date_min", r.date_min);
    w.member("date_max", r.date_max);
    w.member("by_action", r.by_action);
    w.member("by_type", r.by_type);
    w.member("by_reason", r.by_reason);
    w.member("by_method", r.by_method);
    w.member("by_target", r.by_target);
    w.member("by_path_seg", r.by_path_seg);
    w.member("by_scope", r.by_scope);
    w.member("by_country", r.by_country);
    w.member("by_province", r.by_province);
    w.member("by_city", r.by_city);
    w.member("by_isp", r.by_isp);
    w.member("by_verdict", r.by_verdict);
    w.own_key("by_hour");
    w.begin_array();
    for (std::int64_t h : r.by_hour) w.value(h);
    w.end_array();
    w.member("by_tool", r.by_tool);
    w.member("net16", r.net16);
    w.member("net24", r.net24);
    w.own_key("ip_stats");
    w.begin_object();
    // The rows in chunks made side by side (the rest of the report is small).
    w.flush();
    const auto& rows = r.ip_stats;
    using detail::JsonRowWriter;
    make_in_chunks<TextBuffer>(
        threads, rows.size(), ROWS_PER_CHUNK,
        [&](std::size_t from, std::size_t to, TextBuffer& text) {
            JsonRowWriter writer;
            for (std::size_t i = from; i < to; ++i)
                writer.row(text, rows[i].first, rows[i].second, i == 0 ? JsonRowWriter::FIRST : JsonRowWriter::BETWEEN);
        },
        [&](const TextBuffer& text) {
            if (flush)
                (*flush)(text.view());
            else
                out += text.view();
        });
    w.written_apart(rows.size());
    w.end_object();
    w.member("review_ips", r.review_ips);
    w.member("nat_risk_ips", r.nat_risk_ips);
    w.own_key("type_reason");
    w.begin_object();
    for (auto& [t, m] : r.type_reason) {
        w.key(t);
        w.count_map(m);
    }
    w.end_object();
    w.own_key("flood_counts");
    w.begin_array();
    for (auto& c : r.flood_counts) w.value_raw(c.empty() ? std::string_view("0") : std::string_view(c));
    w.end_array();
    if (with_errors && r.error_places) {
        w.own_key("_errors");
        w.begin_array();
        for (const std::string& e : *r.error_places) w.value(std::string_view(e));
        w.end_array();
    } else if (with_errors && r.errors) {
        w.own_key("_errors");
        w.begin_array();
        for (std::int64_t e : *r.errors) w.value(e);
        w.end_array();
    }
    if (r.sources) {
        w.own_key("_source");
        w.begin_array();
        for (const std::string& s : *r.sources) w.value(std::string_view(s));
        w.end_array();
    } else if (r.source) {
        w.member("_source", *r.source);
    }
    w.end_object();
}

}  // namespace

std::string report_json_text(const AnalysisReport& r, bool with_errors, unsigned threads) {
    std::string out;
    write_json(r, with_errors, out, nullptr, threads);
    return out;
}

void write_json_text(const AnalysisReport& stats, const TextSink& sink, bool with_errors, unsigned threads) {
    std::string out;
    write_json(stats, with_errors, out, &sink, threads);
    sink(out);
}

void export_json(const AnalysisReport& stats, const std::filesystem::path& path, bool with_errors, unsigned threads) {
    ReplacingFile file(path);
    write_json_text(
        stats, [&](std::string_view bytes) { file.append(bytes); }, with_errors, threads);
    file.commit();
}

namespace {

void write_ip_csv(const AnalysisReport& stats, ReplacingFile& file) {
    std::string out(BOM);
    csv_row(out, {"ip", "count", "scope", "country", "province", "city", "isp", "verdict", "nat_risk", "types",
                  "methods", "targets", "sample_url"});
    for (auto& [ip, s] : stats.ip_stats) {
        csv_row(out, {ip, std::to_string(s.count), report_text(s.scope), s.country(), s.province(), s.city(), s.isp(),
                      report_text(s.verdict), s.nat_risk ? "是" : "否", joined(s.types), joined(s.methods),
                      joined(s.targets), s.sample_url()});
        pass_on(out, file);
    }
    file.append(out);
}

void write_review_csv(const AnalysisReport& stats, ReplacingFile& file) {
    std::string out(BOM);
    csv_row(out, {"ip", "类别", "count", "scope", "country", "province", "city", "isp", "sample_url", "sample_reason"});
    for (const auto& entry : stats.ip_stats) {
        const std::string& ip = entry.first;
        const IpSummary& s = entry.second;
        auto row = [&](std::string_view category) {
            csv_row(out, {ip, category, std::to_string(s.count), report_text(s.scope), s.country(), s.province(),
                          s.city(), s.isp(), s.sample_url(), s.sample_reason()});
        };
        if (s.verdict == Verdict::review) row(report_text(Verdict::review));
        if (s.nat_risk) row("NAT连带误伤风险");
        pass_on(out, file);
    }
    file.append(out);
}

}  // namespace

void export_ip_csv(const AnalysisReport& stats, const std::filesystem::path& path) {
    ReplacingFile file(path);
    write_ip_csv(stats, file);
    file.commit();
}

void export_review_csv(const AnalysisReport& stats, const std::filesystem::path& path) {
    ReplacingFile file(path);
    write_review_csv(stats, file);
    file.commit();
}

void export_csv_pair(const AnalysisReport& stats, const std::filesystem::path& ip_path,
                     const std::filesystem::path& review_path) {
    // Both targets are checked (and their new files made) before either is written.
    ReplacingFile ip_file(ip_path);
    ReplacingFile review_file(review_path);
    write_ip_csv(stats, ip_file);
    write_review_csv(stats, review_file);
    ip_file.commit();
    review_file.commit();
}

std::filesystem::path review_csv_path(const std::filesystem::path& chosen) {
    const std::string full = chosen.string();
    const std::size_t slash = full.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t cut = full.size();
    const std::size_t dot = full.rfind('.');
    if (dot != std::string::npos && dot > name_start) {
        // Dots that only lead the file name are no extension.
        bool only_dots_before = true;
        for (std::size_t i = name_start; i < dot; ++i)
            if (full[i] != '.') {
                only_dots_before = false;
                break;
            }
        if (!only_dots_before) cut = dot;
    }
    return std::filesystem::path(full.substr(0, cut) + "_误判复核.csv");
}

}  // namespace orvenlix
