// The one way a field is written into a CSV file: as it is, or in double quotes (a quote
// doubled) when it holds a comma, a quote, CR or LF. Pure; any thread; allocation failures
// only.
#pragma once

#include <string>
#include <string_view>

namespace orvenlix {

// Appends field `f` to `out`.
inline void csv_field(std::string& out, std::string_view f) {
    if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += f;
        return;
    }
    out.push_back('"');
    for (char c : f) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace orvenlix
