// The console front end over the analysis core (the desktop is the other): analyses log
// files (or standard input) or the built-in sample, prints the six-line summary, and
// optionally locates the sources, writes the exports or installs the offline database.
// run_cli is the whole program behind a thin main().
// Threads: the calling thread only. run_cli throws nothing: errors (out of memory included)
// become messages on `err` and an exit status (1 for failures, 2 for bad usage); the other
// functions throw allocation failures only.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_cc/rules/crawler_dns.h"
#include "app_cc/data_dir.h"
#include "app_cc/engine/engine.h"
#include "app_cli/follow.h"
#include "app_geo/geo_service.h"
#include "app_cc/run_progress.h"

namespace orvenlix {

struct CliEnv {
    // Directory that holds the executable, and what else the data directory depends on
    // (choose_data_dir): the variable, XDG_DATA_HOME and HOME (none: unset), and the probe
    // of a writable directory (null: is_writable_dir).
    std::filesystem::path exe_dir;
    std::optional<std::string> data_dir_variable, xdg_data_home, home;
    WritableDirProbe writable_dir;
    // Whether standard error is a terminal (progress lines are drawn only then).
    bool err_is_tty = false;
    // Builds the geolocation service over a data directory (default: GeoService).
    std::function<std::unique_ptr<GeoService>(const std::filesystem::path&)> make_service;
    // The resolver of --verify-crawlers (default: the system's).
    std::function<std::unique_ptr<DnsResolver>()> make_resolver;
    // The clock, sleep, files and alert starter of --follow (null: the real ones; a seam
    // without stop_requested stops on SIGINT/SIGTERM).
    const FollowSeams* follow = nullptr;
};

// `args` excludes the program name. Returns the exit status.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliEnv& env);

// Why `path` cannot be analysed as a log ("no such log file: …", "log file is a directory:
// …"), or nothing when it is a regular file or a pipe (read once, as standard input is).
std::optional<std::string> log_path_problem(const std::string& path);

// The six summary lines (each ended by LF).
std::string summary_lines(const AnalysisReport& r);
// A CountMap as {'key': n, ...}.
std::string render_count_map(const CountMap& m);
// The hour 0..23 with the largest count (lowest among ties).
int peak_hour(const AnalysisReport& r);
// The progress line drawn on a terminal while reading (a report of the reading phase):
// bytes read (of the total when known), the rate and the time left, after `seconds` of
// reading.
std::string reading_line(const RunProgress& st, double seconds);

inline constexpr const char* CLI_USAGE =
    "usage: orvenlix-cli [LOG...] [--geo] [--data-dir DIR] [--json FILE] [--csv FILE] [--threads N]\n"
    "                    [--blocklist FILE [--blocklist-format plain|nginx|ipset|cidr]\n"
    "                     [--cidr-min N] [--no-nat-check] [--verify-crawlers]]\n"
    "                    [--allow FILE] [--html FILE] [--timeline FILE]\n"
    "                    [--records FILE [--records-source NAME]] [--since T] [--until T]\n"
    "                    [--follow [--interval SECONDS] [--alert-exec CMD]]\n"
    "       orvenlix-cli --update-db [--mirror URL]... [--data-dir DIR]\n"
    "       orvenlix-cli --clear-cache [--data-dir DIR]\n"
    "       orvenlix-cli --help | --version\n"
    "\n"
    "Analyses the block log LOG (or the built-in sample when LOG is omitted) and prints a\n"
    "six-line summary. Several LOGs (e.g. a rotated set) are read in the order given as one\n"
    "log; \"-\" reads standard input; gzip and zstd files are read as they are.\n"
    "  --geo            locate the source IPs from the offline database\n"
    "  --data-dir DIR   data directory (default: $ORVENLIX_DATA_DIR, else \"data\" beside the\n"
    "                   program where that is writable, else $XDG_DATA_HOME/orvenlix)\n"
    "  --json FILE      write the report as JSON (\"-\": standard output)\n"
    "  --csv FILE       write the IP summary CSV and the review CSV beside it\n"
    "  --blocklist FILE write the confirmed attackers as a block list (never carrier NAT\n"
    "                   exits, reserved/private or allowlisted addresses, verified\n"
    "                   crawlers); its sources are located through the data directory\n"
    "                   with or without --geo, and without the IP database it is refused\n"
    "  --no-nat-check   write the block list even without the IP database (NAT exits\n"
    "                   unchecked; its first line says so)\n"
    "  --verify-crawlers  check crawler claims the IP database cannot settle by reverse\n"
    "                   DNS and back (network; answers kept in the data directory)\n"
    "  --blocklist-format F  plain (default), nginx, ipset or cidr\n"
    "  --cidr-min N     cidr: confirmed addresses a /24 or /64 needs to be listed whole (3)\n"
    "  --allow FILE     allowlist: one address or CIDR a line, # comments\n"
    "  --html FILE      write the report as one self-contained HTML page\n"
    "  --timeline FILE  write the blocked requests per minute and type as CSV\n"
    "  --records FILE   write every analysed record as a line of JSON (NDJSON), read from\n"
    "                   the logs a second time (not with \"-\")\n"
    "  --records-source NAME  the firewall named in every record's \"source\" field\n"
    "                   (default: the file name of the first LOG)\n"
    "  --since T, --until T  analyse only the records from T (included) until T (excluded);\n"
    "                   T is a date or date-time as the log writes it (2026-09-21, 2026-09-21 10:30)\n"
    "  --follow         after reading the logs, follow the last one as it grows (as tail -F:\n"
    "                   rotation, truncation, a file yet to appear); rewrite the outputs\n"
    "                   each interval with new records, say on standard output when an\n"
    "                   attack window opens and closes; SIGINT/SIGTERM ends it with the\n"
    "                   outputs written and the summary of everything read\n"
    "  --interval SECONDS  with --follow: how often to look and rewrite (default 5)\n"
    "  --alert-exec CMD  with --follow: run CMD (split at spaces, no shell) at each attack\n"
    "                   window line, the facts in ORVENLIX_* environment variables\n"
    "  --threads N      worker threads (default: one per core)\n"
    "  --update-db      download and install the IPv4 offline database\n"
    "  --mirror URL     with --update-db: try this mirror instead of the built-in ones\n"
    "                   (repeatable; \"{name}\" stands for the file name, else \"/\" and\n"
    "                   the file name are appended)\n"
    "  --clear-cache    empty the cache of locations in the data directory\n"
    "  --help           show this help and the data directory in use\n"
    "  --version        show the version\n";

}  // namespace orvenlix
