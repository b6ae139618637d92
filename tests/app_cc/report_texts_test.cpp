/*
 * Tests the Chinese report texts built from an AnalysisReport: the attack-target sentence and
 * where it lands in the overview summary, the wording and fourth card when no source was located
 * versus when some were, and html_escape. Reports come either from analyzing the sample records or
 * from with_targets, which fills only target counts.
 */
#include <gtest/gtest.h>

#include "app_cc/report/analysis.h"
#include "app_cc/report/report_texts.h"

namespace orvenlix {
namespace {

AnalysisReport sample_report() {
    ParsedLog sample = sample_records();
    return analyze(sample.records);
}

// Builds a report holding only target counts, with total as their sum. For example, {path 4} gives
// total 4.
AnalysisReport with_targets(std::initializer_list<std::pair<Target, std::int64_t>> targets) {
    AnalysisReport r;
    for (const auto& [t, n] : targets) {
        r.by_target.add(t, n);
        r.total += n;
    }
    // Puts every record under mainland so the report reads as located rather than as all 归属未知.
    r.by_scope.add(Scope::mainland, r.total);
    return r;
}

TEST(Conclusion, NamesTheTargetsTheDataHas) {
    // The built-in sample: the sentence it always had.
    const AnalysisReport sample = sample_report();
    EXPECT_EQ(target_sentence(sample), "· 攻击目标：敏感文件/配置/框架路径探测为主，叠加信访模块自动化枚举。<br>");
    // Expected rules: the largest count leads and the next non-zero target follows after 叠加. A
    // zero count or Target::none is never named, and at most two targets appear. In the first case
    // path 9695 leads and sensitive 1140 follows, while root 1008 is left out.
    const struct {
        AnalysisReport report;
        std::string want;
    } cases[] = {
        // A real log without a petition-module record.
        {with_targets({{Target::root, 1008}, {Target::sensitive, 1140}, {Target::path, 9695}, {Target::xinfang, 0}}),
         "· 攻击目标：站点路径探测为主，叠加敏感文件/配置/框架路径探测。<br>"},
        {with_targets({{Target::path, 4}}), "· 攻击目标：站点路径探测为主。<br>"},
        // A record whose target is unset names none.
        {with_targets({{Target::none, 9}, {Target::path, 4}}), "· 攻击目标：站点路径探测为主。<br>"},
        // Equal counts: the first seen leads.
        {with_targets({{Target::root, 2}, {Target::xinfang, 2}}),
         "· 攻击目标：站点根路径/通用扫描为主，叠加信访模块自动化枚举。<br>"},
        {AnalysisReport{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target_sentence(c.report), c.want);
        const std::string summary = overview_summary_html(c.report);
        // The summary holds a target line exactly when target_sentence is non-empty, so an empty
        // report adds no 攻击目标 text.
        EXPECT_EQ(summary.find("攻击目标") != std::string::npos, !c.want.empty()) << summary;
        if (!c.want.empty()) {
            EXPECT_NE(summary.find(c.want), std::string::npos) << summary;
        }
    }
}

TEST(Conclusion, UnlocatedSourcesAreNotCountedAsZero) {
    // Without locations every source is 归属未知: no zero reads as a fact.
    const AnalysisReport unlocated = sample_report();
    const auto cards = overview_card_values(unlocated);
    // Card 3 of the sample's ten records, none located, shows 10 under 归属未知 instead of a foreign
    // count of 0.
    EXPECT_EQ(cards[3].value, 10);
    EXPECT_STREQ(cards[3].label, "归属未知");
    const std::string summary = overview_summary_html(unlocated);
    EXPECT_NE(summary.find("· 来源构成：归属未知 <b>10</b> 次（来源未定位，境外与境内次数不详）。<br>"),
              std::string::npos);
    EXPECT_NE(summary.find("来源未定位，未检查国内运营商 NAT 出口是否命中黑名单"), std::string::npos);
    // None of the unlocated texts may print a zero foreign count, a zero operator count or a zero
    // NAT count as if measured.
    EXPECT_EQ(summary.find("境外 <b>0</b>"), std::string::npos);
    EXPECT_EQ(summary.find("0 个国内运营商"), std::string::npos);
    EXPECT_EQ(verdict_explanation_html(unlocated).find("<b>0</b> 个"), std::string::npos);

    // Located (some sources, even if not all): the texts as they always were.
    AnalysisReport located = unlocated;
    // Resets the scope counts, then adds 3 foreign and 7 unknown. That gives 3/10 = 30.0%, and the
    // mainland 0 is now printed because some sources were located.
    located.by_scope = {};
    located.by_scope.add(Scope::foreign, 3);
    located.by_scope.add(Scope::unknown, 7);
    const auto located_cards = overview_card_values(located);
    EXPECT_EQ(located_cards[3].value, 3);
    EXPECT_STREQ(located_cards[3].label, "境外来源");
    const std::string text = overview_summary_html(located);
    EXPECT_NE(text.find("· 来源构成：境外 <b>3</b> 次（30.0%），中国境内 <b>0</b> 次。<br>"), std::string::npos);
    // The empty report checked next has no scope counts at all, yet its card keeps the located
    // label 境外来源.
    EXPECT_NE(text.find("：0 个国内运营商 NAT 出口 IP 命中黑名单，按 /32 硬封可能连带误伤大量真实用户，"
                        "建议改用速率限制 + 行为识别。"),
              std::string::npos);
    // An empty report is no unlocated one.
    EXPECT_STREQ(overview_card_values(AnalysisReport{})[3].label, "境外来源");
}

TEST(HtmlEscape, ControlBytesAndBadUtf8BecomeVisibleText) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a\0b", 3), "a\\x00b"},         {"\t\x1b\x7f", "\\x09\\x1B\\x7F"},
        {"x\xC2\x85y\xC2\xA0", "x\\u0085y\xC2\xA0"}, {"<\xff>", "&lt;\xEF\xBF\xBD&gt;"},
        {"日志 & 'q'", "日志 &amp; &#39;q&#39;"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(html_escape(in), want);
}

}  // namespace
}  // namespace orvenlix
