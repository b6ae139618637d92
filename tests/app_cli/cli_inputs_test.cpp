// The console over the engine's inputs: damaged archives, standard input, rotated sets,
// and the progress line drawn while reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "app_cli/cli.h"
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

// A named pipe (what `<(zcat …)` gives) is read once as standard input is, gzip or not, also
// beside a file; --records, which reads the logs twice, refuses it before opening it (which
// would wait for a writer).
TEST(CliInputs, NamedPipeIsReadOnceLikeStandardInput) {
    TempDir dir;
    const std::string text = varied_log(3000);
    write_file(dir / "in.log", text);
    std::ostringstream want, want_err;
    ASSERT_EQ(run_cli({(dir / "in.log").string(), (dir / "in.log").string()}, want, want_err, CliEnv{}), 0);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Writes `bytes` into the pipe once a reader has it open, until `done` (never waits
    // for a reader that does not come, so a console that does not read cannot hang the test).
    const auto writer = [&fifo](const std::string& bytes, const std::atomic<bool>& done) {
        return std::thread([&fifo, bytes, &done] {
            int fd = -1;
            while (!done && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    };
    for (const std::string& bytes : {text, gzip(text, 1)}) {
        std::atomic<bool> done = false;
        std::thread feed = writer(bytes, done);
        std::ostringstream out, err;
        EXPECT_EQ(run_cli({(dir / "in.log").string(), fifo}, out, err, CliEnv{}), 0) << err.str();
        done = true;
        feed.join();
        EXPECT_EQ(out.str(), want.str());
    }
    std::atomic<bool> done = false;
    std::thread feed = writer("", done);
    std::ostringstream out, err;
    EXPECT_EQ(run_cli({fifo, "--records", (dir / "r.ndjson").string()}, out, err, CliEnv{}), 2);
    done = true;
    feed.join();
    EXPECT_NE(err.str().find("a pipe cannot give: " + fifo), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir / "r.ndjson"));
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
