/*
 * Builds one NDJSON line per record: fifteen text fields in a fixed order, each written as a JSON
 * string by json_text, then the boolean nat_risk, which closes both the object and the line.
 */
#include "record_json.h"

#include <cstdio>
#include <string_view>

#include "text_utils.h"

namespace orvenlix {

namespace {

void json_text(std::string& out, std::string_view s) {
    std::string decoded;
    // Text that is not wholly valid UTF-8 is decoded into a local copy first, and the view is
    // pointed at that copy, which lives until the function returns.
    if (valid_utf8_prefix(s) != s.size()) {
        decoded = decode_utf8(s);
        s = decoded;
    }
    out.push_back('"');
    // Runs of characters that need no escape are appended whole.
    const auto plain = [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t from = i;
        while (i < s.size() && plain(s[i])) ++i;
        out.append(s.data() + from, i - from);
        if (i == s.size()) break;
        const char ch = s[i++];
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

}  // namespace

void append_record_json(std::string& out, const LogRecord& r) {
    const std::pair<const char*, std::string_view> fields[] = {
        {"time", r.time()},         {"action", r.action()},     {"type", r.type()},     {"ip", r.ip()},
        {"reason", r.reason()},     {"url", r.url()},           {"ua", r.ua()},         {"method", r.method()},
        {"target", r.target()},     {"verdict", r.verdict()},   {"scope", r.scope()},   {"country", r.country()},
        {"province", r.province()}, {"city", r.city()},         {"isp", r.isp()},
    };
    out.push_back('{');
    for (const auto& [key, value] : fields) {
        out.push_back('"');
        out += key;
        out += "\":";
        json_text(out, value);
        out.push_back(',');
    }
    // Every text field ends with a comma, so nat_risk, written last, is what closes the object
    // without a trailing comma.
    out += r.nat_risk() ? "\"nat_risk\":true}\n" : "\"nat_risk\":false}\n";
}

}  // namespace orvenlix
