// The desktop program's command line: its usage text and the reading of what is left of the
// arguments once Qt took its own (-platform, -style, …). No Qt here, so that the manual page
// can be made from the same text.
// Threads: any thread. Throws: allocation failures only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvenlix {

inline constexpr const char* DESKTOP_USAGE =
    "usage: orvenlix [--data-dir DIR] [LOG...]\n"
    "       orvenlix --help | --version\n"
    "\n"
    "Opens the window. LOGs given are analysed at once as one log, read in the order given\n"
    "(a rotated set), as when they are chosen together in the load dialog; .log, .txt, and\n"
    "gzip or zstd compressed files.\n"
    "  --data-dir DIR   data directory (default: $ORVENLIX_DATA_DIR, else \"data\" beside the\n"
    "                   program where that is writable, else $XDG_DATA_HOME/orvenlix)\n"
    "  --help           show this help and the data directory in use\n"
    "  --version        show the version\n";

struct DesktopArgs {
    std::vector<std::string> logs;
    std::optional<std::string> data_dir;
    bool help = false, version = false;
    // Set when the arguments are bad usage: what is wrong.
    std::optional<std::string> error;
};

// Reads the arguments (without the program's name). "--" ends the options; after it every
// argument is a log, also one that starts with "-".
DesktopArgs parse_desktop_args(const std::vector<std::string>& args);

}  // namespace orvenlix
