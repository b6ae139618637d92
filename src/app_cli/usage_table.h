// The options of a program as its usage text lists them, read back from that text: the one
// source from which the manual pages and the shell completions are made, and against which
// the README is checked. An option line starts with two spaces and "--": its names, each
// with the word in capitals that stands for its value (FILE, DIR, N, …), then its text;
// the lines under it that start with more spaces continue the text.
// Threads: any thread. Throws: allocation failures only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvenlix {

struct UsageOption {
    std::string name;   // "--json"
    std::string value;  // "FILE"; empty for a switch
};

struct UsageEntry {
    std::vector<UsageOption> options;  // one, or a pair written together ("--since T, --until T")
    std::string text;                  // its lines joined by single spaces
};

// The entries of `usage`, in its order.
std::vector<UsageEntry> usage_entries(std::string_view usage);

// The synopsis: the lines from "usage: " up to the first empty line, without "usage: " and
// without the indentation that lines it up.
std::vector<std::string> usage_synopsis(std::string_view usage);

}  // namespace orvenlix
