// Fuzz target of the analysis core: any bytes as a block log go through the parser, the
// analysis and the JSON/CSV text builders; the record invariants must hold throughout, and
// the streaming engine (its line and field scanner, blocks of any size) gives the same report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_cc/report/analysis.h"
#include "app_cc/engine/engine.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/rules/text_utils.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvenlix;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ParsedLog log = parse_log_bytes(bytes);
    check(log.errors.empty());
    for (const LogRecord& r : log.records) {
        check(r.hour >= -1 && r.hour <= 23);
        std::string seg = r.path_seg();
        check(seg[0] == '/');
        check(seg.find('?') == std::string::npos && seg.find('/', 1) == std::string::npos);
        for (std::size_t c = 0; c < 7; ++c) {
            std::string_view f = r.column(c);
            check(trim(f) == f);
            check(f.find('\t') == std::string_view::npos && f.find('\n') == std::string_view::npos &&
                  f.find('\r') == std::string_view::npos);
        }
    }
    AnalysisReport report = analyze(log.records);
    check(report.total == static_cast<std::int64_t>(log.records.size()));
    std::int64_t per_ip = 0;
    for (auto& [ip, s] : report.ip_stats) per_ip += s.count;
    check(per_ip <= report.total);
    std::string json = report_json_text(report);
    check(!json.empty() && json.back() == '}');
    for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20}) {
        EngineOptions options;
        options.threads = 1;
        options.block_bytes = block;
        check(report_json_text(analyze_bytes(bytes, "fuzz", nullptr, {}, options).report) == json);
    }
    // The decoder's output is valid UTF-8: decoding it again changes nothing.
    std::string decoded = decode_utf8(bytes);
    check(decode_utf8(decoded) == decoded);
    return 0;
}
