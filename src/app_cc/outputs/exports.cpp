#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/exports_internal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdio>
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
    // A CountMap or an EnumCounts: its keys' texts (key_text) and counts.
    template <class Counts>
    void count_map(const Counts& m) {
        begin_object();
        for (const auto& [k, v] : m) {
            key(key_text(k));
            value(v);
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

// `text` with the length of the literal (no strlen, one append).
template <std::size_t N>
void literal(std::string& out, const char (&text)[N]) {
    out.append(text, N - 1);
}

// A count's key as an entry of the counts: "\n        KEY: ".
void count_key(std::string& out, std::string_view key) {
    literal(out, COUNT_KEY);
    json_string(out, key);
    literal(out, COUNT_VALUE);
}
template <VocabularyEnum E>
void count_key(std::string& out, E key) {
    out += quoted<COUNT_KEY, COUNT_VALUE>(key);
}

// `prefix` and the last text given as a JSON string: rows that share a place give the same
// view of the same text (a located place is shared, an unknown one is a constant), made
// once. The views must stay valid and unchanged while the memo is used.
class QuotedMemo {
public:
    explicit QuotedMemo(std::string_view prefix) : prefix_(prefix.size()) {
        quoted_ = prefix;
        quoted_ += "\"\"";
    }
    void append(std::string& out, std::string_view text) {
        if (text.data() != last_.data() || text.size() != last_.size()) {
            last_ = text;
            quoted_.resize(prefix_);
            json_string(quoted_, text);
        }
        out += quoted_;
    }

private:
    std::size_t prefix_;
    std::string_view last_{nullptr, 0};
    std::string quoted_;
};

// Writes one row of the per-IP table as a member of ip_stats (two levels in: the report's
// object, then ip_stats), with the writer's layout; written straight, for it is written
// millions of times: the members' keys and indents are fixed.
class RowWriter {
public:
    void row(std::string& out, std::string_view ip, const IpSummary& s, bool first) {
        if (first)
            literal(out, "\n    ");
        else
            literal(out, ",\n    ");
        json_string(out, ip);
        literal(out, ": {\n      \"count\": ");
        number(out, s.count);
        out += quoted<SCOPE_KEY, NOTHING>(s.scope);
        country_.append(out, s.country());
        province_.append(out, s.province());
        city_.append(out, s.city());
        isp_.append(out, s.isp());
        out += quoted<VERDICT_KEY, NOTHING>(s.verdict);
        if (s.nat_risk)
            literal(out, ",\n      \"nat_risk\": true,\n      \"types\": ");
        else
            literal(out, ",\n      \"nat_risk\": false,\n      \"types\": ");
        counts(out, s.types);
        literal(out, ",\n      \"methods\": ");
        counts(out, s.methods);
        literal(out, ",\n      \"targets\": ");
        counts(out, s.targets);
        literal(out, ",\n      \"sample_url\": ");
        json_string(out, s.sample_url());
        literal(out, ",\n      \"sample_reason\": ");
        json_string(out, s.sample_reason());
        literal(out, "\n    }");
    }

private:
    static void number(std::string& out, std::int64_t n) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    template <class Counts>
    static void counts(std::string& out, const Counts& m) {
        if (m.empty()) {
            literal(out, "{}");
            return;
        }
        char sep = '{';
        for (const auto& [k, n] : m) {
            out.push_back(sep);
            sep = ',';
            count_key(out, k);
            number(out, n);
        }
        literal(out, "\n      }");
    }

    QuotedMemo country_{",\n      \"country\": "}, province_{",\n      \"province\": "}, city_{",\n      \"city\": "},
        isp_{",\n      \"isp\": "};
};

}  // namespace

namespace detail {

void ip_row(std::string& out, std::string_view ip, const IpSummary& s, bool first) {
    RowWriter().row(out, ip, s, first);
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
    make_in_chunks(
        threads, rows.size(), ROWS_PER_CHUNK,
        [&](std::size_t from, std::size_t to, std::string& text) {
            RowWriter writer;
            for (std::size_t i = from; i < to; ++i) writer.row(text, rows[i].first, rows[i].second, i == 0);
        },
        [&](const std::string& text) {
            if (flush)
                (*flush)(text);
            else
                out += text;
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
