/*
 * Chooses the data directory from an explicit option, the environment, a writable folder beside
 * the program, or the user's home, and names the reason. data_dir_env_of_process reads the
 * environment once into a DataDirEnv; choose_data_dir then checks it together with a probe passed
 * in by the caller, such as is_writable_dir, so the order of choices can be tested without the
 * file system.
 */
#include "app_cc/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvenlix {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

DataDirChoice choose_data_dir(const std::optional<std::string>& option, const DataDirEnv& env,
                              const WritableDirProbe& writable_dir) {
    // An option is used as given, even when empty; the variable counts only when it is not empty.
    if (option) return {*option, DataDirSource::option};
    if (env.variable && !env.variable->empty()) return {*env.variable, DataDirSource::variable};
    const std::filesystem::path beside = env.exe_dir / "data";
    if (writable_dir(beside)) return {beside, DataDirSource::beside_program};
    // Relative values of XDG_DATA_HOME are to be ignored (XDG Base Directory).
    if (env.xdg_data_home && std::filesystem::path(*env.xdg_data_home).is_absolute())
        return {std::filesystem::path(*env.xdg_data_home) / "orvenlix", DataDirSource::user_data};
    if (env.home && !env.home->empty())
        return {std::filesystem::path(*env.home) / ".local" / "share" / "orvenlix", DataDirSource::user_data};
    // With no absolute XDG_DATA_HOME and no home, this returns the folder beside the program even
    // though the probe rejected it.
    return {beside, DataDirSource::beside_program};
}

bool is_writable_dir(const std::filesystem::path& path) {
    std::error_code ec;
    // Creating files needs search permission too, hence X_OK; a missing path gives false without
    // throwing.
    return std::filesystem::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

DataDirEnv data_dir_env_of_process(const std::filesystem::path& exe_dir) {
    DataDirEnv env;
    env.exe_dir = exe_dir;
    env.variable = variable(DATA_DIR_VARIABLE);
    env.xdg_data_home = variable("XDG_DATA_HOME");
    env.home = variable("HOME");
    if (!env.home || env.home->empty()) {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when it sets no limit, so 16384 bytes is used then.
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        // A missing entry returns 0 with found left null, so both are checked.
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            env.home = std::string(found->pw_dir);
    }
    return env;
}

const char* data_dir_source_text(DataDirSource source) noexcept {
    switch (source) {
    case DataDirSource::option: return "from --data-dir";
    case DataDirSource::variable: return "from ORVENLIX_DATA_DIR";
    case DataDirSource::beside_program: return "beside the program";
    case DataDirSource::user_data: return "the user's data directory";
    }
    return "";
}

}  // namespace orvenlix
