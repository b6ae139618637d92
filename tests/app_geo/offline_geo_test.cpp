/*
 * Builds small IPv4 and IPv6 xdb files in a scratch directory and checks OfflineGeo against them.
 * The tests cover which region texts become a found GeoInfo and which give no answer, which
 * address family's file a query goes to, and how missing, too small, unsupported or misplaced
 * files change available() and describe(). Each test writes its files first and then constructs
 * OfflineGeo on the directory.
 */
#include "app_geo/offline_geo.h"

#include <gtest/gtest.h>

#include "geo_test_support.h"
#include "app_xdb/xdb_searcher.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using geo_testing::TempDir;
namespace xt = xdb::testing;

// Region texts have five |-separated fields, read as country, province, city, ISP and country
// code. The first field varies in case and spelling so QueryRules can show that only the exact
// spellings Reserved and reserved are replaced by the fixed label, and that an empty or 0 country
// gives no answer.
xt::XdbLayout v4_layout() {
    xt::XdbLayout s;
    s.structure = 3;
    s.ip_version = 4;
    s.created_at = 1700000000;
    s.ranges = {
        {"1.0.0.0", "1.0.0.255", "中国|广东省|深圳市|电信|CN"}, {"2.0.0.0", "2.0.0.255", "Reserved|x|y|z|ZZ"},
        {"3.0.0.0", "3.0.0.255", "reserved|x|y|z|ZZ"},          {"4.0.0.0", "4.0.0.255", "RESERVED|a|b|c|"},
        {"5.0.0.0", "5.0.0.255", "Reserved area|a|b|c|"},       {"6.0.0.0", "6.0.0.255", "|广东省|深圳市|电信|CN"},
        {"7.0.0.0", "7.0.0.255", "0|广东省|深圳市|电信|CN"},
    };
    return s;
}

// The first range covers every IPv4-mapped address, so a mapped query is answered from this file
// with its own label, not from the IPv4 file.
xt::XdbLayout v6_layout() {
    xt::XdbLayout s;
    s.structure = 3;
    s.ip_version = 6;
    s.created_at = 1700000000;
    s.ranges = {
        {"::ffff:0.0.0.0", "::ffff:255.255.255.255", "映射|||M|"},
        {"2001:db8::", "2001:db8::ffff", "日本|东京都|东京|KDDI|JP"},
    };
    return s;
}

struct QueryCase {
    std::string ip;
    std::optional<GeoInfo> want;
};

TEST(OfflineGeo, QueryRules) {
    TempDir dir;
    xt::write_xdb(dir / XDB_V4_NAME, v4_layout());
    xt::write_xdb(dir / XDB_V6_NAME, v6_layout());
    const OfflineGeo geo(dir.path());
    // An offline hit leaves the fifth field empty (the AS text the online source fills), sets
    // source to offline and leaves error empty.
    const auto found = [](std::string c, std::string p, std::string ci, std::string i, std::string cc) {
        return GeoInfo{std::move(c), std::move(p), std::move(ci), std::move(i), "", std::move(cc), "offline", ""};
    };
    const std::vector<QueryCase> cases = {
        {"1.0.0.1", found("中国", "广东省", "深圳市", "电信", "CN")},
        {"2.0.0.9", found("保留地址", "", "", "", "")},
        {"3.0.0.9", found("保留地址", "", "", "", "")},
        {"4.0.0.9", found("RESERVED", "a", "b", "c", "")},
        {"5.0.0.9", found("Reserved area", "a", "b", "c", "")},
        {"6.0.0.9", std::nullopt},  // empty country, other fields filled
        {"7.0.0.9", std::nullopt},  // "0" normalises to empty
        {"9.9.9.9", std::nullopt},  // not covered
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 1.0.0.1", std::nullopt},  // no trimming here
        {"1.0.0.1 ", std::nullopt},
        {"2001:db8::1", found("日本", "东京都", "东京", "KDDI", "JP")},
        {"::ffff:1.0.0.1", found("映射", "", "", "M", "")},  // mapped addresses go to the IPv6 file
    };
    for (const auto& c : cases) EXPECT_EQ(geo.query(c.ip), c.want) << "ip=[" << c.ip << "]";
}

TEST(OfflineGeo, LoadingAndDescribe) {
    TempDir empty;
    {
        const OfflineGeo geo(empty.path());
        EXPECT_FALSE(geo.available());
        EXPECT_EQ(geo.describe(), "未安装离线库");
        EXPECT_EQ(geo.query("1.0.0.1"), std::nullopt);
    }
    TempDir only6;
    xt::write_xdb(only6 / XDB_V6_NAME, v6_layout());
    // The three-byte IPv4 file leaves v4() null, while the IPv6 file still makes the instance
    // available, and describe() then names only the IPv6 part.
    xt::write_bytes(only6 / XDB_V4_NAME, {1, 2, 3});  // too small: treated as absent
    {
        const OfflineGeo geo(only6.path());
        EXPECT_TRUE(geo.available());
        EXPECT_EQ(geo.v4(), nullptr);
        EXPECT_EQ(geo.describe(), "IPv6 " + xdb::XdbSearcher((only6 / XDB_V6_NAME).string()).describe());
        EXPECT_EQ(geo.query("1.0.0.1"), std::nullopt);
        EXPECT_TRUE(geo.query("2001:db8::1").has_value());
    }
    TempDir both;
    xt::write_xdb(both / XDB_V4_NAME, v4_layout());
    xt::write_xdb(both / XDB_V6_NAME, v6_layout());
    {
        const OfflineGeo geo(both.path());
        // With both files loaded, the two descriptions are joined IPv4 first, separated by a
        // full-width semicolon.
        EXPECT_EQ(geo.describe(), "IPv4 " + xdb::XdbSearcher((both / XDB_V4_NAME).string()).describe() + "；IPv6 " +
                                      xdb::XdbSearcher((both / XDB_V6_NAME).string()).describe());
    }
    TempDir bad;
    xt::XdbLayout unsupported = v4_layout();
    unsupported.structure = 9;
    xt::write_xdb(bad / XDB_V4_NAME, unsupported);
    std::filesystem::create_directory(bad / XDB_V6_NAME);  // not a regular file: no attempt
    // An unsupported structure value is refused like an absent file, so neither slot loads.
    EXPECT_FALSE(OfflineGeo(bad.path()).available());
}

TEST(OfflineGeo, MisplacedFileFindsNothing) {
    TempDir dir;
    xt::write_xdb(dir / XDB_V4_NAME, v6_layout());  // an IPv6 database in the IPv4 slot
    const OfflineGeo geo(dir.path());
    // available() only says that some file loaded. The IPv6 data sits in the IPv4 slot, so IPv4
    // lookups miss, and IPv6 lookups have no slot to go to.
    EXPECT_TRUE(geo.available());
    EXPECT_EQ(geo.query("1.0.0.1"), std::nullopt);
    EXPECT_EQ(geo.query("2001:db8::1"), std::nullopt);  // no IPv6 slot loaded
}

}  // namespace
}  // namespace orvenlix
