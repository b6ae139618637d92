// orvenlix-cli: the console entry of the analysis core (see cli.h).
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "cli.h"

namespace {

// Set in the environment of the one restart below, and removed again at once by the
// restarted program.
constexpr const char* RESTARTED = "ORVENLIX_CLI_RESTARTED";

// Analysing a large log allocates hundreds of megabytes in small pieces. Backed by
// transparent huge pages, that memory costs far fewer page faults: on a virtual machine
// with expensive faults, about a third of a run of a million lines. The C library's
// allocator reads its huge-page setting (the tunable glibc.malloc.hugetlb) only when a
// program starts, so when a log is to be analysed the program restarts itself once with
// that setting added to GLIBC_TUNABLES; the arguments and everything else stay as they are.
//
// It cannot loop: the restarted program finds RESTARTED in its environment and goes on;
// and nothing restarts when the setting is there already (an operator may also set
// glibc.malloc.hugetlb=0 to opt out), in secure-execution mode (where the C library
// ignores such settings), or when the restart fails, in which case the run simply goes on
// without the setting.
void restart_with_huge_page_allocator(int argc, char** argv) {
    if (std::getenv(RESTARTED)) {
        ::unsetenv(RESTARTED);
        return;
    }
    // Only a log analysis gains from it (the log is the first argument, not an option).
    if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) return;
    if (::getauxval(AT_SECURE) != 0) return;
    const char* found = std::getenv("GLIBC_TUNABLES");
    if (found && std::strstr(found, "glibc.malloc.hugetlb")) return;
    const std::optional<std::string> tunables = found ? std::optional<std::string>(found) : std::nullopt;
    std::string value = "glibc.malloc.hugetlb=1";
    if (tunables && !tunables->empty()) value = *tunables + ":" + value;
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0 || ::setenv(RESTARTED, "1", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: go on without it, with the environment as it was.
    ::unsetenv(RESTARTED);
    if (tunables) ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
    restart_with_huge_page_allocator(argc, argv);
    orvenlix::CliEnv env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    env.exe_dir = ec ? std::filesystem::current_path() : exe.parent_path();
    env.err_is_tty = ::isatty(STDERR_FILENO) == 1;
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvenlix::run_cli(args, std::cout, std::cerr, env);
}
