/*
 * Formats one record as one NDJSON line: fifteen text members from a fixed key table, then the
 * nat_risk boolean and the source name, every text quoted by append_json_string.
 */
#include "app_cc/outputs/record_json.h"

#include <cstdio>
#include <string_view>

#include "app_xdb/json_string.h"

namespace orvenlix {

void append_record_json(std::string& out, const LogRecord& r, std::string_view source) {
    const std::pair<const char*, std::string_view> fields[] = {
        {"time", r.time()},         {"action", r.action()},   {"type", r.type()},   {"ip", r.ip()},
        {"reason", r.reason()},     {"url", r.url()},         {"ua", r.ua()},       {"method", r.method()},
        {"target", r.target()},     {"verdict", r.verdict()}, {"scope", r.scope()}, {"country", r.country()},
        {"province", r.province()}, {"city", r.city()},       {"isp", r.isp()},
    };
    out.push_back('{');
    // A comma follows every pair, because the nat_risk and source members written after the loop
    // always come next.
    for (const auto& [key, value] : fields) {
        out.push_back('"');
        out += key;
        out += "\":";
        append_json_string(out, value, JsonNonAscii::as_is);
        out.push_back(',');
    }
    // nat_risk is a bare JSON literal, not a quoted string.
    out += r.nat_risk() ? "\"nat_risk\":true,\"source\":" : "\"nat_risk\":false,\"source\":";
    append_json_string(out, source, JsonNonAscii::as_is);
    out += "}\n";
}

}  // namespace orvenlix
