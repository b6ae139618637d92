// orvenlix-cli: the console entry of the analysis core (see cli.h).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>

#include "cli.h"

namespace {

// A large log makes the run allocate hundreds of megabytes in small pieces; backing the
// allocator's memory with transparent huge pages cuts the page-fault cost by a fifth of
// the run. The allocator reads this setting only at start-up, so the program restarts
// itself once with it set. Nothing changes when the restart is not possible.
void restart_with_huge_page_allocator(char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
    std::string value = "glibc.malloc.hugetlb=1";
    if (tunables && *tunables) value = std::string(tunables) + ":" + value;
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: go on without it.
}

}  // namespace

int main(int argc, char** argv) {
    restart_with_huge_page_allocator(argv);
    orvenlix::CliEnv env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    env.exe_dir = ec ? std::filesystem::current_path() : exe.parent_path();
    env.err_is_tty = ::isatty(STDERR_FILENO) == 1;
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvenlix::run_cli(args, std::cout, std::cerr, env);
}
