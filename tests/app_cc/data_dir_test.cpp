// The choice of the data directory: option, variable, beside the program, the user's data
// directory, through a file-system seam; and the real probe on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "app_cc/data_dir.h"
#include "test_files.h"

namespace orvenlix {
namespace {

// Each row fixes the option, the variable, XDG_DATA_HOME, HOME and whether the fake probe calls
// the directory beside the program writable, then the expected directory and source. Read
// together, the rows give this order: option, variable, a writable beside directory, then the user
// data directory. When neither HOME nor an absolute XDG_DATA_HOME exists, the beside directory is
// chosen even though it is not writable.
TEST(DataDir, ChoiceFollowsTheRuleInOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> option, variable, xdg, home;
        bool beside_writable;
        std::string dir;
        DataDirSource source;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {"writable beside", none, none, "/x", "/home/u", true, "/opt/o/data", DataDirSource::beside_program},
        {"read-only or missing beside", none, none, "/x", "/home/u", false, "/x/orvenlix", DataDirSource::user_data},
        {"no XDG_DATA_HOME", none, none, none, "/home/u", false, "/home/u/.local/share/orvenlix",
         DataDirSource::user_data},
        {"relative XDG_DATA_HOME ignored", none, none, "rel", "/home/u", false, "/home/u/.local/share/orvenlix",
         DataDirSource::user_data},
        {"empty XDG_DATA_HOME ignored", none, none, "", "/home/u", false, "/home/u/.local/share/orvenlix",
         DataDirSource::user_data},
        {"no home at all", none, none, none, none, false, "/opt/o/data", DataDirSource::beside_program},
        {"variable over beside", none, "/v", "/x", "/home/u", true, "/v", DataDirSource::variable},
        {"empty variable ignored", none, "", "/x", "/home/u", false, "/x/orvenlix", DataDirSource::user_data},
        {"option over everything", "/o", "/v", "/x", "/home/u", true, "/o", DataDirSource::option},
        {"relative option kept as given", "d", none, "/x", "/home/u", false, "d", DataDirSource::option},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program directory is "/opt/o", so the beside candidate is "/opt/o/data".
        const DataDirEnv env{"/opt/o", c.variable, c.xdg, c.home};
        std::set<std::filesystem::path> probed;
        // The fake probe records every path it is asked about and answers with the row's
        // writability. When the option or variable decides the choice, the set may stay empty and
        // the later check passes vacuously.
        const auto probe = [&](const std::filesystem::path& p) {
            probed.insert(p);
            return c.beside_writable;
        };
        const DataDirChoice choice = choose_data_dir(c.option, env, probe);
        EXPECT_EQ(choice.dir, std::filesystem::path(c.dir));
        EXPECT_EQ(choice.source, c.source);
        // Only the directory beside the program is ever probed.
        for (const auto& p : probed) EXPECT_EQ(p, std::filesystem::path("/opt/o/data"));
    }
}

TEST(DataDir, ProbeWantsAWritableDirectory) {
    // This test uses the real probe on real files: a directory passes, while a regular file and a
    // missing path both fail.
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "data");
    testing::write_file(dir / "file", "x");
    EXPECT_TRUE(is_writable_dir(dir / "data"));
    EXPECT_FALSE(is_writable_dir(dir / "file"));
    EXPECT_FALSE(is_writable_dir(dir / "missing"));
    // Permissions do not bind root; the read-only case is checked only for other users.
    if (::geteuid() != 0) {
        // Owner read and execute without write make an existing directory count as not writable.
        std::filesystem::permissions(dir / "data",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(is_writable_dir(dir / "data"));
        // Owner rights are restored so the temporary directory can still be modified or removed
        // after the check.
        std::filesystem::permissions(dir / "data", std::filesystem::perms::owner_all);
    }
}

}  // namespace
}  // namespace orvenlix
