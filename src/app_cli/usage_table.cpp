/*
 * Reads a usage text back into its option entries and its synopsis. Both split the text with
 * lines_of. usage_entries opens an entry at each line starting "  --" and keeps later indented
 * lines as that entry's text; usage_synopsis keeps the lines from "usage: " up to the first blank
 * one.
 */
#include "app_cli/usage_table.h"

#include <cassert>
#include <sstream>

namespace orvenlix {

namespace {

// A final newline adds no empty line: "a\nb\n" gives "a" and "b", and an empty text gives none.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        lines.emplace_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return lines;
}

// Only capitals A–Z count, so "N" is a value but "N1" or "File" begins the text.
bool is_value_word(std::string_view w) {
    if (w.empty()) return false;
    for (char c : w)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::vector<UsageEntry> usage_entries(std::string_view usage) {
    std::vector<UsageEntry> entries;
    bool in_entry = false;
    for (const std::string& line : lines_of(usage)) {
        if (line.rfind("  --", 0) == 0) {
            UsageEntry e;
            std::istringstream words(line);
            std::string w;
            // E.g. "  --since T, --until T  Only…": "--since" then expects a value; "T," expects a
            // name again; "--until" then "T"; "Only" falls to the text.
            enum { name, value, text } expect = name;  // what the next word may be
            while (words >> w) {
                const bool comma = w.back() == ',';
                const std::string bare = comma ? w.substr(0, w.size() - 1) : w;
                if (expect == name && bare.rfind("--", 0) == 0) {
                    e.options.push_back({bare, {}});
                    expect = comma ? name : value;
                } else if (expect == value && is_value_word(bare)) {
                    e.options.back().value = bare;
                    expect = comma ? name : text;
                } else {
                    std::string rest;
                    std::getline(words, rest);
                    e.text = trimmed(w + rest);
                    break;
                }
            }
            // Holds because the line starts with "  --", so its first word is always read as a
            // name.
            assert(!e.options.empty());
            entries.push_back(std::move(e));
            in_entry = true;
        } else if (in_entry && line.rfind("   ", 0) == 0) {
            entries.back().text += ' ' + trimmed(line);
        } else {
            in_entry = false;
        }
    }
    return entries;
}

std::vector<std::string> usage_synopsis(std::string_view usage) {
    std::vector<std::string> out;
    const std::string_view lead = "usage: ";
    for (const std::string& line : lines_of(usage)) {
        if (out.empty() && line.rfind(lead, 0) != 0) continue;
        if (trimmed(line).empty()) break;
        // Later lines lose as many leading characters as "usage: " has (seven), or all of a
        // shorter line.
        out.push_back(out.empty() ? line.substr(lead.size()) : line.substr(std::min(line.size(), lead.size())));
    }
    return out;
}

}  // namespace orvenlix
