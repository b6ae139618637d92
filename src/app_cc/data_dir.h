// Which data directory the programs use (the offline databases, the cache of locations, the
// desktop's lists) and why: the --data-dir option, else the ORVENLIX_DATA_DIR variable, else
// "data" beside the program when that directory is there and writable (a build or a portable
// copy), else the user's data directory ($XDG_DATA_HOME/orvenlix, by default
// ~/.local/share/orvenlix), created on first use by whoever writes to it.
// Threads: any thread; the process's environment is read only by data_dir_env_of_process.
// Throws: allocation failures only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvenlix {

// The name of the environment variable that chooses the data directory.
inline constexpr const char* DATA_DIR_VARIABLE = "ORVENLIX_DATA_DIR";

enum class DataDirSource { option, variable, beside_program, user_data };

struct DataDirChoice {
    std::filesystem::path dir;
    DataDirSource source = DataDirSource::beside_program;
};

// What the choice depends on besides the option: the program's folder and the environment.
struct DataDirEnv {
    std::filesystem::path exe_dir;
    std::optional<std::string> variable;       // ORVENLIX_DATA_DIR
    std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
    std::optional<std::string> home;           // HOME
};

// The file-system seam: whether a path is a directory this process may create files in.
using WritableDirProbe = std::function<bool(const std::filesystem::path&)>;

// The choice, in this order: `option`; the variable when it is not empty; `exe_dir`/"data"
// when `writable_dir` says yes; $XDG_DATA_HOME/orvenlix when that is an absolute path, else
// $HOME/.local/share/orvenlix; and when there is no home either, `exe_dir`/"data" after all.
DataDirChoice choose_data_dir(const std::optional<std::string>& option, const DataDirEnv& env,
                              const WritableDirProbe& writable_dir);

// The real probe (a directory, writable and searchable by this process).
bool is_writable_dir(const std::filesystem::path& path);

// The environment of this process (the home from the password database when HOME is unset).
DataDirEnv data_dir_env_of_process(const std::filesystem::path& exe_dir);

// Why the directory was chosen, in English ("from --data-dir", "beside the program", …).
const char* data_dir_source_text(DataDirSource source) noexcept;

}  // namespace orvenlix
