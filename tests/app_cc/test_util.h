// Helpers shared by the analysis core's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>

#include "log_parser.h"
#include "test_files.h"

namespace orvenlix::test {

// Parses lines joined by LF (the records point into the returned ParsedLog).
inline ParsedLog parse_lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (auto& l : lines) text += l + "\n";
    return parse_log_text(std::move(text));
}

// Scratch directory and whole-file helpers: the shared ones of tests/support.
using ::orvenlix::testing::read_file;
using ::orvenlix::testing::TempDir;
using ::orvenlix::testing::write_file;

}  // namespace orvenlix::test
