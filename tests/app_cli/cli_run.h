// Runs the console program in-process, as the tests of its options do: the arguments in,
// its exit status and what it wrote to standard output and standard error out.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_cli/cli.h"

namespace orvenlix::test {

struct CliRun {
    int status;
    std::string out, err;
};

// `exe_dir` stands for the program's folder (its "data" is the default data directory).
inline CliRun run_console(const std::vector<std::string>& args,
                          const std::filesystem::path& exe_dir = "/nonexistent-exe-dir") {
    std::ostringstream out, err;
    CliEnv env;
    env.exe_dir = exe_dir;
    const int status = run_cli(args, out, err, env);
    return {status, out.str(), err.str()};
}

}  // namespace orvenlix::test
