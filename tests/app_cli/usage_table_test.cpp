// The options read back from a usage text (the source of the manual pages and completions),
// and the README describing every option both programs' --help lists.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app_cli/cli.h"
#include "app_cc_ui/command_line.h"
#include "test_files.h"
#include "app_cli/usage_table.h"

namespace orvenlix {
namespace {

TEST(UsageTable, ReadsNamesValuesAndContinuedTexts) {
    const char* usage =
        "usage: prog [LOG...] [--x FILE]\n"
        "            [--y]\n"
        "       prog --help\n"
        "\n"
        "Some words.\n"
        "  --x FILE write it\n"
        "  --flag           a switch\n"
        "                   on two lines\n"
        "  --since T, --until T  from T\n"
        "  --fmt F  one of A or B\n"
        "after the list\n"
        "   indented, but not part of an option\n";
    const std::vector<UsageEntry> e = usage_entries(usage);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].options.size(), 1u);
    EXPECT_EQ(e[0].options[0].name, "--x");
    EXPECT_EQ(e[0].options[0].value, "FILE");
    EXPECT_EQ(e[0].text, "write it");
    EXPECT_EQ(e[1].options[0].value, "");
    EXPECT_EQ(e[1].text, "a switch on two lines");
    ASSERT_EQ(e[2].options.size(), 2u);
    EXPECT_EQ(e[2].options[1].name, "--until");
    EXPECT_EQ(e[2].options[1].value, "T");
    EXPECT_EQ(e[2].text, "from T");
    EXPECT_EQ(e[3].options[0].value, "F");
    EXPECT_EQ(e[3].text, "one of A or B");  // capitals after the value are text
    EXPECT_EQ(usage_synopsis(usage),
              (std::vector<std::string>{"prog [LOG...] [--x FILE]", "     [--y]", "prog --help"}));
}

// Every option of the usage texts is in the README, and every option the README's console
// usage block shows is one the console takes.
TEST(UsageTable, ReadmeDescribesEveryOption) {
    const std::string readme = testing::read_file(ORVENLIX_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    std::set<std::string> console;
    for (const char* usage : {CLI_USAGE, DESKTOP_USAGE})
        for (const UsageEntry& e : usage_entries(usage))
            for (const UsageOption& o : e.options) {
                if (usage == CLI_USAGE) console.insert(o.name);
                EXPECT_NE(readme.find("`" + o.name), std::string::npos) << o.name << " is not in README.md";
            }
    const std::size_t block = readme.find("```\norvenlix-cli [LOG...]");
    ASSERT_NE(block, std::string::npos);
    const std::string text = readme.substr(block, readme.find("```", block + 3) - block);
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(console.count(it->str())) << it->str() << " is in README.md's usage, not in --help";
}

}  // namespace
}  // namespace orvenlix
