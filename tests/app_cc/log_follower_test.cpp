// Following a log as tail -F does, over an in-memory file system: lines held back until
// they end, rotation, truncation, a path that names nothing or no regular file yet, lines
// too long to hold; and the same over real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>

#include "app_cc/input/log_follower.h"
#include "test_util.h"

namespace orvenlix {
namespace {

// Files by inode; paths name them (or a directory, a FIFO).
class MemoryFiles final : public FollowFiles {
public:
    struct Node {
        std::uint64_t ino;
        std::string bytes;
    };

    std::shared_ptr<Node> create(const std::string& path, std::string bytes = {}) {
        auto n = std::make_shared<Node>(Node{++last_ino_, std::move(bytes)});
        paths_[path] = n;
        other_.erase(path);
        return n;
    }
    void append(const std::string& path, const std::string& bytes) { paths_.at(path)->bytes += bytes; }
    void rename(const std::string& from, const std::string& to) {
        paths_[to] = paths_.at(from);
        paths_.erase(from);
    }
    void make_other(const std::string& path, const std::string& what) {
        paths_.erase(path);
        other_[path] = what;
    }

    FollowStat stat(const std::string& path) override {
        FollowStat s;
        if (auto o = other_.find(path); o != other_.end()) {
            s.kind = FollowStat::Kind::other;
            s.what = o->second;
        } else if (auto p = paths_.find(path); p != paths_.end()) {
            s = stat_of(*p->second);
        }
        return s;
    }
    std::unique_ptr<FollowedFile> open(const std::string& path, std::string& why) override {
        auto p = paths_.find(path);
        if (p == paths_.end()) {
            why = "No such file or directory";
            return nullptr;
        }
        return std::make_unique<Open>(p->second);
    }

private:
    static FollowStat stat_of(const Node& n) {
        FollowStat s;
        s.kind = FollowStat::Kind::regular;
        s.dev = 1;
        s.ino = n.ino;
        s.size = n.bytes.size();
        return s;
    }
    struct Open final : FollowedFile {
        explicit Open(std::shared_ptr<Node> n) : node(std::move(n)) {}
        FollowStat stat() override { return stat_of(*node); }
        std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) override {
            if (offset >= node->bytes.size()) return 0;
            const std::size_t got = std::min<std::size_t>(n, node->bytes.size() - offset);
            node->bytes.copy(dst, got, offset);
            return got;
        }
        std::shared_ptr<Node> node;
    };
    std::map<std::string, std::shared_ptr<Node>> paths_;
    std::map<std::string, std::string> other_;
    std::uint64_t last_ino_ = 0;
};

// What the follower handed on: lines as they came, "<too long>" for a skipped line, and the
// notices.
struct Taken final : FollowSink {
    std::string text;
    std::vector<std::string> notices;
    void lines(std::string_view t) override { text += t; }
    void too_long() override { text += "<too long>\n"; }
    void notice(const std::string& n) override { notices.push_back(n); }
    // What came since the last call.
    std::string take() { return std::exchange(text, {}); }
};

TEST(LogFollower, HoldsBackALineUntilItEnds) {
    MemoryFiles fs;
    fs.create("log", "a\nb");
    LogFollower f("log", fs, 100);
    Taken t;
    EXPECT_FALSE(f.poll(t));
    EXPECT_EQ(t.take(), "a\n");
    fs.append("log", "c");
    f.poll(t);
    EXPECT_EQ(t.take(), "");
    fs.append("log", "d\r\ne\n");
    f.poll(t);
    EXPECT_EQ(t.take(), "bcd\r\ne\n");
    EXPECT_TRUE(t.notices.empty());
}

// Each step changes the files, then the follower looks once: the lines it hands on and the
// notice it gives (if any).
TEST(LogFollower, RotationTruncationAndPathsThatNameNoFileYet) {
    struct Step {
        const char* what;
        std::function<void(MemoryFiles&)> change;
        const char* lines;
        const char* notice;
    };
    const std::vector<Step> steps = {
        {"no file yet", [](MemoryFiles&) {}, "", "log: waiting for the file to appear"},
        {"still none: said once", [](MemoryFiles&) {}, "", nullptr},
        {"a directory", [](MemoryFiles& fs) { fs.make_other("log", "is a directory"); }, "",
         "log is a directory; waiting for a regular file"},
        {"the file appears", [](MemoryFiles& fs) { fs.create("log", "1\n2"); }, "1\n", "log: appeared; following it"},
        {"appended", [](MemoryFiles& fs) { fs.append("log", "\n3\n4"); }, "2\n3\n", nullptr},
        {"renamed away, written on",
         [](MemoryFiles& fs) {
             fs.rename("log", "log.1");
             fs.append("log.1", "5\n6");
         },
         "45\n", nullptr},
        {"a new file: the old one's last line ends it",
         [](MemoryFiles& fs) {
             fs.append("log.1", "7");
             fs.create("log", "n1\n");
         },
         "67\nn1\n", "log: file replaced; following the new file"},
        {"replaced by a directory", [](MemoryFiles& fs) { fs.make_other("log", "is a directory"); }, "",
         "log is a directory; waiting for a regular file"},
        {"a file again", [](MemoryFiles& fs) { fs.create("log", "n2\n"); }, "n2\n",
         "log: file replaced; following the new file"},
    };
    MemoryFiles fs;
    LogFollower f("log", fs, 100);
    Taken t;
    for (const Step& s : steps) {
        s.change(fs);
        t.notices.clear();
        f.poll(t);
        EXPECT_EQ(t.take(), s.lines) << s.what;
        if (s.notice)
            EXPECT_EQ(t.notices, std::vector<std::string>{s.notice}) << s.what;
        else
            EXPECT_TRUE(t.notices.empty()) << s.what << ": " << (t.notices.empty() ? "" : t.notices[0]);
    }
}

TEST(LogFollower, ATruncatedFileIsReadFromItsStart) {
    MemoryFiles fs;
    auto node = fs.create("log", "one\ntwo\nhalf");
    LogFollower f("log", fs, 100);
    Taken t;
    f.poll(t);
    EXPECT_EQ(t.take(), "one\ntwo\n");
    node->bytes = "new\n";  // (copytruncate: the same file, shorter)
    f.poll(t);
    EXPECT_EQ(t.take(), "new\n");
    EXPECT_EQ(t.notices, std::vector<std::string>{"log: file truncated; reading it from the start"});
}

// A line longer than the longest held is skipped as one line, wherever it starts and ends;
// the lines around it are whole.
TEST(LogFollower, ALineTooLongIsSkippedAsOne) {
    const std::string big(25, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> appends;
    };
    for (const Case& c : std::vector<Case>{
             {"in one piece", {"a\n" + big + "\nb\n"}},
             {"grown across looks", {"a\nxxxx", big, big + "\nb\n"}},
             {"held, then too long", {"a\nxxxxxx", "xxxx", big + "\nb\n"}},
         }) {
        MemoryFiles fs;
        fs.create("log");
        LogFollower f("log", fs, 10);
        Taken t;
        std::string got;
        for (const std::string& a : c.appends) {
            fs.append("log", a);
            while (f.poll(t)) {}
            got += t.take();
        }
        EXPECT_EQ(got, "a\n<too long>\nb\n") << c.what;
    }
}

TEST(LogFollower, AtMostAboutTheBytesAskedPerLook) {
    MemoryFiles fs;
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "line " + std::to_string(i) + "\n";
    fs.create("log", lines);
    LogFollower f("log", fs, 100);  // (reads of 100 bytes)
    Taken t;
    EXPECT_TRUE(f.poll(t, 1000));
    EXPECT_LE(t.text.size(), 1100u);
    std::string all = t.take();
    while (f.poll(t, 1000)) all += t.take();
    all += t.take();
    EXPECT_EQ(all, lines);
}

// The process's own files: a rename and a new file, a FIFO at the path.
TEST(LogFollower, RealFilesRotateAndAFifoIsWaitedFor) {
    test::TempDir dir;
    const std::string path = (dir.path() / "waf.log").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    LogFollower f(path, posix_follow_files(), 1 << 20);
    Taken t;
    f.poll(t);
    EXPECT_EQ(t.notices, std::vector<std::string>{path + " is a FIFO; waiting for a regular file"});
    std::filesystem::remove(path);
    test::write_file(path, "a\nb");
    f.poll(t);
    EXPECT_EQ(t.take(), "a\n");
    std::filesystem::rename(path, path + ".1");
    test::write_file(path, "c\n");
    f.poll(t);
    EXPECT_EQ(t.take(), "b\nc\n");
}

}  // namespace
}  // namespace orvenlix
