/*
 * Turns the argument list into DesktopArgs in one pass; at the first bad usage it returns at once
 * with error set and the fields read so far kept.
 */
#include "app_cc_ui/command_line.h"

namespace orvenlix {

DesktopArgs parse_desktop_args(const std::vector<std::string>& args) {
    DesktopArgs d;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument counts as a log, and after "--" every argument does: {"--", "--help"}
        // gives logs {"--help"} and help false.
        if (!options || a.empty() || a[0] != '-') {
            d.logs.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--help") {
            d.help = true;
        } else if (a == "--version") {
            d.version = true;
        } else if (a == "--data-dir") {
            if (i + 1 >= args.size()) {
                d.error = "--data-dir needs a directory";
                return d;
            }
            d.data_dir = args[++i];
        } else {
            d.error = "unknown option: " + a;
            return d;
        }
    }
    return d;
}

}  // namespace orvenlix
