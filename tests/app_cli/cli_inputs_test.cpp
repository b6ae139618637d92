// The console over the engine's inputs: damaged archives, standard input, rotated sets,
// and the progress line drawn while reading.
#include <gtest/gtest.h>

#include <sstream>

#include "cli.h"
#include "log_inputs.h"
#include "test_files.h"
#include "varied_log.h"

namespace orvenlix {
namespace {

using testing::damaged_archives;
using testing::gzip;
using testing::read_file;
using testing::TempDir;
using testing::varied_log;
using testing::with_stdin;
using testing::write_file;
using testing::zstd;

TEST(CliInputs, DamagedOrTruncatedArchiveFailsWithoutExports) {
    TempDir dir;
    const std::string text = varied_log(20000);
    const auto cases = damaged_archives(text);
    for (auto& [name, bytes] : cases) {
        const std::string path = (dir / name).string();
        write_file(path, bytes);
        // Status 1, the message on stderr, no export.
        std::ostringstream out, err;
        CliEnv env;
        const std::string json = (dir / (name + ".json")).string();
        EXPECT_EQ(run_cli({path, "--json", json}, out, err, env), 1) << name;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find(path), std::string::npos) << err.str();
        EXPECT_FALSE(std::filesystem::exists(json));
    }
}

TEST(CliInputs, StandardInputSummarisesAsTheFile) {
    TempDir dir;
    write_file(dir / "in.log", varied_log(3000));
    with_stdin(dir / "in.log", [&] {
        std::ostringstream out, err;
        EXPECT_EQ(run_cli({"-"}, out, err, CliEnv{}), 0) << err.str();
        std::ostringstream out2, err2;
        run_cli({(dir / "in.log").string()}, out2, err2, CliEnv{});
        EXPECT_EQ(out.str(), out2.str());
    });
}

TEST(CliInputs, SeveralLogsAreReadInTheOrderGiven) {
    TempDir dir;
    write_file(dir / "access.log", varied_log(1000));
    write_file(dir / "access.log.1", "t\tBLOCK\tua\t9.9.9.9\tx\t/\t-\n\nt\tBLOCK\tua\t9.9.9.8\tx\t/\t-\n");
    write_file(dir / "access.log.2.gz", gzip(varied_log(700), 1));
    const std::vector<std::string> paths = {(dir / "access.log").string(), (dir / "access.log.1").string(),
                                            (dir / "access.log.2.gz").string()};
    std::ostringstream out, err;
    const std::string json_path = (dir / "r.json").string();
    EXPECT_EQ(run_cli({paths[0], paths[1], paths[2], "--json", json_path}, out, err, CliEnv{}), 0) << err.str();
    EXPECT_NE(read_file(json_path).find("\"_source\": [\n    \"" + paths[0]), std::string::npos);
    std::ostringstream out2, err2;
    EXPECT_EQ(run_cli({paths[0], (dir / "missing.log").string()}, out2, err2, CliEnv{}), 1);
    EXPECT_EQ(err2.str(), "no such log file: " + (dir / "missing.log").string() + "\n");
}

TEST(Cli, ReadingLine) {
    RunProgress st{RunPhase::reading, 50 << 20, 100 << 20, 0};
    EXPECT_EQ(reading_line(st, 2.0), "reading 50.0 MiB of 100.0 MiB, 25.0 MiB/s, 2 s left");
    st.total = 0;
    EXPECT_EQ(reading_line(st, 0.0), "reading 50.0 MiB");
}

}  // namespace
}  // namespace orvenlix
