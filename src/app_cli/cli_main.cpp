// orvenlix-cli: the console's entry (see cli.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <system_error>

#include "app_cli/cli.h"

int main(int argc, char** argv) {
    orvenlix::CliEnv env;
    std::error_code ec;
    // Resolves the running executable's path through /proc. If that fails (ec is set), the current
    // directory stands in as the executable's directory.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    env.exe_dir = ec ? std::filesystem::current_path() : exe.parent_path();
    const orvenlix::DataDirEnv data_env = orvenlix::data_dir_env_of_process(env.exe_dir);
    env.data_dir_variable = data_env.variable;
    env.xdg_data_home = data_env.xdg_data_home;
    env.home = data_env.home;
    env.err_is_tty = ::isatty(STDERR_FILENO) == 1;
    // Called before anything is written, so the C++ standard streams stop synchronising with C
    // stdio.
    std::ios::sync_with_stdio(false);
    // Drops argv[0], because run_cli takes the arguments without the program name.
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvenlix::run_cli(args, std::cout, std::cerr, env);
}
