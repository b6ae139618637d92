// Bar, pie and timeline chart: sizes, data handling, the layout their painting uses, a few
// rendered pixels for what layout alone cannot show, and the timeline's hover and double
// click.
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <cstdint>
#include <vector>

#include "app_cc_ui/charts.h"

using namespace orvenlix;

namespace {

// Filling the image with the underlay first means any pixel the widget leaves unpainted keeps that
// colour, so a transparent underlay tells painted pixels from untouched ones.
QImage render(QWidget& w, const QColor& underlay) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(underlay);
    w.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());  // no window background
    return img;
}

// Labels are "b0", "b1", … because out.size() is read before each push, giving each item its own
// index.
std::vector<BarChartItem> bars(std::initializer_list<qint64> values) {
    std::vector<BarChartItem> out;
    for (qint64 v : values) out.push_back({QStringLiteral("b%1").arg(out.size()), v});
    return out;
}

std::vector<PieChartItem> slices(std::initializer_list<qint64> values) {
    std::vector<PieChartItem> out;
    // Slice colours cycle through METHOD_COLOR by index modulo 6, so a seventh slice takes colour
    // 0 again.
    for (qint64 v : values) out.push_back({QStringLiteral("s%1").arg(out.size()), v, METHOD_COLOR[out.size() % 6]});
    return out;
}

}  // namespace

// QtTest runs the private slots in declaration order, and a slot ending in _data supplies the rows
// for the slot of the same name without the suffix.
class ChartsTest : public QObject {
    Q_OBJECT
private slots:
    void bars_take_the_six_method_colours_in_turn();
    void bar_chart_height_and_scale_follow_the_items();
    void bar_layout_places_labels_bars_and_values();
    void bar_width_is_the_share_of_the_largest_value_data();
    void bar_width_is_the_share_of_the_largest_value();
    void long_labels_are_cut_and_values_grouped();
    void pie_takes_a_square_of_the_smaller_side();
    void pie_slices_follow_the_values_beside_a_legend();
    void render_empty_bar_paints_nothing();
    void bar_chart_paints_bars_in_their_colours();
    void pie_chart_paints_its_slices();
    void timeline_columns_span_the_quiet_minutes();
    void one_slice_pie_is_a_disc_without_a_seam();
    void timeline_columns_fill_the_plot_width_data();
    void timeline_columns_fill_the_plot_width();
    void timeline_hover_tells_the_minutes_figures();
    void double_click_on_an_attack_window_asks_for_it();
};

void ChartsTest::bars_take_the_six_method_colours_in_turn() {
    // QColor::name() gives the lowercase "#rrggbb" form, so these strings must be written that way
    // to compare equal.
    const char* expected[] = {"#e8543b", "#e8a13b", "#2f6bdd", "#3b9de8", "#7d97e0", "#9aa0ad"};
    for (int i = 0; i < 6; ++i) QCOMPARE(METHOD_COLOR[i].name(), QString(expected[i]));
    // Item i takes colour i modulo 6.
    const BarLayout lay = bar_layout(400, bars({1, 2, 3, 4, 5, 6, 7, 8}), false);
    // With eight items, rows 6 and 7 wrap around to the first two colours.
    QCOMPARE(lay.rows[6].color, METHOD_COLOR[0]);
    QCOMPARE(lay.rows[7].color, METHOD_COLOR[1]);
}

void ChartsTest::bar_chart_height_and_scale_follow_the_items() {
    BarChart b;
    // An empty chart already reserves 160 pixels of height and no width, and reports a largest
    // value of 1.
    QCOMPARE(b.minimumHeight(), 160);
    QCOMPARE(b.minimumWidth(), 0);
    QCOMPARE(b.max_val(), qint64(1));

    std::vector<BarChartItem> many(24, BarChartItem{QStringLiteral("h"), 5});
    b.setData(many, QStringLiteral("t"));
    // Twenty-four rows with a title need 664 pixels; the three-row and empty cases below both come
    // to 120.
    QCOMPARE(b.minimumHeight(), 664);
    QCOMPARE(b.max_val(), qint64(5));
    QCOMPARE(b.title(), QStringLiteral("t"));
    many[0].value = 99;  // the chart keeps its own copy
    QCOMPARE(b.items()[0].value, qint64(5));

    b.setData(bars({0, 0, 0}));
    QCOMPARE(b.minimumHeight(), 120);
    // max_val stays at 1 whether the items are all zero (here) or absent (at 92).
    QCOMPARE(b.max_val(), qint64(1));  // all zero: still 1
    QCOMPARE(b.title(), QString());    // title defaults to empty

    b.setData(bars({7, 1234567, 3}));
    QCOMPARE(b.max_val(), qint64(1234567));
    b.setData(std::vector<BarChartItem>{});
    QCOMPARE(b.max_val(), qint64(1));
    QCOMPARE(b.minimumHeight(), 120);

    PieChart p;
    // The pie's minimum size is fixed at 260×220, before and after data arrives.
    QCOMPARE(p.minimumSize(), QSize(260, 220));
    p.setData(slices({1, 2}), QStringLiteral("pie"));
    QCOMPARE(p.minimumSize(), QSize(260, 220));
    QCOMPARE(p.items().size(), std::size_t(2));
    QCOMPARE(p.title(), QStringLiteral("pie"));
}

void ChartsTest::bar_layout_places_labels_bars_and_values() {
    // At width 336 the bars start at x0 = 158 and end at x1 = 258, giving 100 pixels of bar area;
    // the value text is placed at x1.
    const BarLayout wide = bar_layout(336, bars({1, 2}), true);
    QCOMPARE(wide.x0, 158);
    QCOMPARE(wide.x1, 258);
    QCOMPARE(wide.bar_area, 100);
    // Widths of 200 and 100 leave no room for bars, and the area is held at 1 rather than going to
    // zero or below.
    QCOMPARE(bar_layout(200, bars({1}), false).bar_area, 1);
    QCOMPARE(bar_layout(100, bars({1}), false).bar_area, 1);

    // With a title: baseline 42, rows from 48, 24 apart.
    QVERIFY(wide.title_pos);
    // Rows follow the title baseline at 42: row 0's label baseline is 48 + 15 = 63, its 14-pixel
    // bar starts at y = 52, and row 1 sits 24 pixels lower, so its value baseline is 87.
    QCOMPARE(*wide.title_pos, QPoint(8, 42));
    QCOMPARE(wide.rows[0].label_pos, QPoint(8, 48 + 15));
    QCOMPARE(wide.rows[0].bar.topLeft(), QPoint(158, 48 + 4));
    QCOMPARE(wide.rows[0].bar.height(), 14);
    QCOMPARE(wide.rows[1].value_pos, QPoint(258, 48 + 24 + 15));

    // Without: rows from 12.
    const BarLayout plain = bar_layout(336, bars({1, 2}), false);
    QVERIFY(!plain.title_pos);
    // Without a title, row 0's label baseline is 12 + 15 = 27 and row 1's bar top is 12 + 24 + 4 =
    // 40.
    QCOMPARE(plain.rows[0].label_pos, QPoint(8, 27));
    QCOMPARE(plain.rows[1].bar.top(), 12 + 24 + 4);
}

// Each row runs the next test once; bar is the expected width, which is bar_area × value / max
// truncated. At width 336 the area is 100, so 2/3 gives 66.67, which truncates to 66. At width
// 1000, 1/1000000 of the area truncates to 0.
void ChartsTest::bar_width_is_the_share_of_the_largest_value_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<int>("bar");
    QTest::newRow("largest fills") << 336 << qint64(131) << qint64(131) << 100;
    QTest::newRow("half") << 336 << qint64(5) << qint64(10) << 50;
    QTest::newRow("truncated") << 336 << qint64(2) << qint64(3) << 66;
    QTest::newRow("zero") << 336 << qint64(0) << qint64(10) << 0;
    // Both values are zero here, so the largest value falls back to 1 and the bar is 0 wide.
    QTest::newRow("all zero") << 336 << qint64(0) << qint64(0) << 0;
    QTest::newRow("narrow area") << 200 << qint64(9) << qint64(9) << 1;
    QTest::newRow("tiny share") << 1000 << qint64(1) << qint64(1000000) << 0;
}

void ChartsTest::bar_width_is_the_share_of_the_largest_value() {
    QFETCH(int, width);
    QFETCH(qint64, value);
    QFETCH(qint64, max);
    QFETCH(int, bar);
    // Row 0 carries max so that it sets the largest value; only row 1's width is checked.
    const BarLayout lay = bar_layout(width, bars({max, value}), false);
    QCOMPARE(lay.rows[1].bar.width(), bar);
}

void ChartsTest::long_labels_are_cut_and_values_grouped() {
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    // Each emoji is one code point but two UTF-16 units, so the expected label of 22 whole emoji
    // shows the cut counts characters, not QChar units, and never splits a pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(30);  // outside the BMP
    // Thirty-two CJK characters from the BMP, cut to their first 22 like the ASCII label.
    const QString cjk = QStringLiteral("国内省份").repeated(8);
    std::vector<BarChartItem> items = {{thirty, 0}, {emoji, 12345}, {cjk, 1234567}, {QStringLiteral("短"), 999}};
    const BarLayout lay = bar_layout(336, items, false);
    QCOMPARE(lay.rows[0].label, thirty.left(22));
    QCOMPARE(lay.rows[1].label, QString::fromUtf8("\xF0\x9F\x98\x80").repeated(22));
    QCOMPARE(lay.rows[2].label, cjk.left(22));
    QCOMPARE(lay.rows[3].label, QStringLiteral("短"));

    QCOMPARE(lay.rows[0].value_text, QStringLiteral("0"));
    QCOMPARE(lay.rows[1].value_text, QStringLiteral("12,345"));
    QCOMPARE(lay.rows[2].value_text, QStringLiteral("1,234,567"));
    QCOMPARE(lay.rows[3].value_text, QStringLiteral("999"));
    // group_thousands puts a comma every three digits from the right, and still works at 19 digits
    // for INT64_MAX.
    QCOMPARE(group_thousands(1000), QStringLiteral("1,000"));
    QCOMPARE(group_thousands(100000), QStringLiteral("100,000"));
    QCOMPARE(group_thousands(INT64_MAX), QStringLiteral("9,223,372,036,854,775,807"));
}

void ChartsTest::pie_takes_a_square_of_the_smaller_side() {
    struct Case {
        int w, h, diameter, centre, legend_x;
    };
    // The diameter is the smaller side minus 40, but never below 60. The centre is 20 +
    // diameter/2, and the legend starts at 20 + diameter + 16. For 260×220 that gives 180, 110 and
    // 216; for 70×90 it gives 30, which is raised to 60, so 50 and 96.
    const Case cases[] = {
        {260, 220, 180, 110, 216},
        {500, 300, 260, 150, 296},
        {300, 500, 260, 150, 296},
        {70, 90, 60, 50, 96},  // never below 60
    };
    for (const Case& c : cases) {
        const PieLayout lay = pie_layout(c.w, c.h, slices({1, 2}));
        QCOMPARE(lay.diameter, c.diameter);
        QCOMPARE(lay.square, QRect(20, 20, c.diameter, c.diameter));
        QCOMPARE(lay.centre, QPoint(c.centre, c.centre));
        // Legend swatches are 12×12, stacked 20 pixels apart from y = 20; the text starts 18
        // pixels right of the swatch, on baseline 31.
        QCOMPARE(lay.legend[0].swatch, QRect(c.legend_x, 20, 12, 12));
        QCOMPARE(lay.legend[0].text_pos, QPoint(c.legend_x + 18, 31));
        QCOMPARE(lay.legend[1].swatch, QRect(c.legend_x, 40, 12, 12));
    }
    // The title position stays at (8, 16) even with no items.
    QCOMPARE(pie_layout(260, 220, {}).title_pos, QPoint(8, 16));
}

void ChartsTest::pie_slices_follow_the_values_beside_a_legend() {
    std::vector<PieChartItem> items = {{QStringLiteral("a"), 1, Qt::red}, {QStringLiteral("b"), 3, Qt::blue}};
    PieLayout lay = pie_layout(260, 220, items);
    QCOMPARE(lay.slices.size(), std::size_t(2));
    // Angles are in sixteenths of a degree, so a full turn is 5760: a share of 1/4 is 1440 and 3/4
    // is 4320. The legend reads "label  value (percent to one decimal)".
    QCOMPARE(lay.slices[0].start16, 0);
    QCOMPARE(lay.slices[0].span16, 1440);
    QCOMPARE(lay.slices[1].start16, 1440);
    QCOMPARE(lay.slices[1].span16, 4320);
    QCOMPARE(lay.slices[1].color, QColor(Qt::blue));
    QCOMPARE(lay.legend[0].text, QStringLiteral("a  1 (25.0%)"));
    QCOMPARE(lay.legend[1].text, QStringLiteral("b  3 (75.0%)"));

    // Start and span truncated separately from the running (untruncated) angle.
    lay = pie_layout(260, 220, slices({1, 1, 1, 1, 1, 1, 1}));
    // Each share is 5760/7 = 822.857. The starts are the running sum truncated (1645.71 becomes
    // 1645, 2468.57 becomes 2468), while every span truncates to 822.
    const int starts[] = {0, 822, 1645, 2468, 3291, 4114, 4937};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(lay.slices[i].start16, starts[i]);
        QCOMPARE(lay.slices[i].span16, 822);
    }
    // 1/7 is 14.2857 %, which prints as 14.3.
    QCOMPARE(lay.legend[6].text, QStringLiteral("s6  1 (14.3%)"));

    // No group separators in the legend; all zero gives empty slices and 0.0%.
    lay = pie_layout(260, 220, {{QStringLiteral("big"), 12345, Qt::red}, {QStringLiteral("rest"), 37655, Qt::blue}});
    // 12345/50000 is 24.69 %, which prints as 24.7; the value appears without the commas that bar
    // values get.
    QCOMPARE(lay.legend[0].text, QStringLiteral("big  12345 (24.7%)"));
    lay = pie_layout(260, 220, slices({49, 351}));  // 12.25 exactly: printf rounds to even
    QCOMPARE(lay.legend[0].text, QStringLiteral("s0  49 (12.2%)"));
    QCOMPARE(lay.legend[1].text, QStringLiteral("s1  351 (87.8%)"));
    // A zero total yields zero spans and 0.0 % rather than a division by zero.
    lay = pie_layout(260, 220, slices({0, 0}));
    QCOMPARE(lay.slices[0].span16, 0);
    QCOMPARE(lay.slices[1].start16, 0);
    QCOMPARE(lay.slices[1].span16, 0);
    QCOMPARE(lay.legend[1].text, QStringLiteral("s1  0 (0.0%)"));
}

void ChartsTest::render_empty_bar_paints_nothing() {
    BarChart b;
    b.resize(336, 200);
    // Even with a title, an empty bar chart leaves every pixel of the transparent underlay as it
    // was, including the background.
    b.setData(std::vector<BarChartItem>{}, QStringLiteral("title is not drawn either"));
    const QImage img = render(b, Qt::transparent);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) QCOMPARE(img.pixel(x, y), qRgba(0, 0, 0, 0));
}

void ChartsTest::bar_chart_paints_bars_in_their_colours() {
    BarChart b;
    b.resize(336, 200);
    b.setData(bars({10, 5, 0}), QStringLiteral("T"));
    const QImage img = render(b, Qt::transparent);
    // Once there are items, the chart fills its own white background.
    QCOMPARE(QColor(img.pixel(330, 195)), QColor(Qt::white));  // background
    // Row 0 (top 48): full bar 158..257, 52..65; row 1: half bar.
    QCOMPARE(QColor(img.pixel(200, 58)), METHOD_COLOR[0]);
    QCOMPARE(QColor(img.pixel(250, 58)), METHOD_COLOR[0]);
    QCOMPARE(QColor(img.pixel(200, 82)), METHOD_COLOR[1]);
    QCOMPARE(QColor(img.pixel(220, 82)), QColor(Qt::white));   // past the half bar
    QCOMPARE(QColor(img.pixel(200, 106)), QColor(Qt::white));  // zero: no bar
}

void ChartsTest::pie_chart_paints_its_slices() {
    PieChart p;
    p.resize(260, 220);
    // Unlike the empty bar chart, an empty pie still paints white everywhere; every third pixel is
    // sampled to keep the loop short.
    QImage img = render(p, Qt::transparent);  // empty: white everywhere
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) QCOMPARE(QColor(img.pixel(x, y)), QColor(Qt::white));

    // Slices 1 and 3: the first covers 0..90 degrees (upper right), the second the rest.
    p.setData({{QStringLiteral("a"), 1, Qt::red}, {QStringLiteral("b"), 3, Qt::blue}}, QStringLiteral("T"));
    img = render(p, Qt::transparent);
    // The centre is (110, 110), and Qt angles start at three o'clock and run counter-clockwise.
    // The first quarter therefore covers the upper right, where (150, 70) lies, and the rest
    // covers the lower left and left.
    QCOMPARE(QColor(img.pixel(110 + 40, 110 - 40)), QColor(Qt::red));
    QCOMPARE(QColor(img.pixel(110 - 40, 110 + 40)), QColor(Qt::blue));
    QCOMPARE(QColor(img.pixel(110 - 60, 110)), QColor(Qt::blue));
    // These pixels fall inside the swatches at x 216 to 227, spanning y 20 to 31 and y 40 to 51.
    QCOMPARE(QColor(img.pixel(222, 26)), QColor(Qt::red));  // legend swatch
    QCOMPARE(QColor(img.pixel(222, 46)), QColor(Qt::blue));
    QCOMPARE(QColor(img.pixel(255, 215)), QColor(Qt::white));
    // Any non-white pixel in the corner box around the title position (8, 16) counts as drawn
    // title text.
    bool title_ink = false;  // title drawn over the corner
    for (int y = 4; y < 18 && !title_ink; ++y)
        for (int x = 8; x < 20; ++x) title_ink = title_ink || QColor(img.pixel(x, y)) != QColor(Qt::white);
    QVERIFY(title_ink);

    // All zero: no visible slice.
    p.setData({{QStringLiteral("a"), 0, Qt::red}, {QStringLiteral("b"), 0, Qt::blue}});
    img = render(p, Qt::transparent);
    QCOMPARE(QColor(img.pixel(150, 70)), QColor(Qt::white));
    QCOMPARE(QColor(img.pixel(70, 150)), QColor(Qt::white));
}

// The summary holds only the minutes with records; the columns cover the whole span and
// leave the quiet minutes empty.
void ChartsTest::timeline_columns_span_the_quiet_minutes() {
    // The records fall in 10:00, 10:10 and 10:11, so the summary has three minutes but the span is
    // twelve. shown indexes s.minutes, and quiet minutes get NO_MINUTE.
    Timeline t;
    t.add("2026-09-21 10:00", "ua", "1.1.1.1");
    for (int i = 0; i < 3; ++i) t.add("2026-09-21 10:10", "ua", "1.1.1.1");
    t.add("2026-09-21 10:11", "ua", "1.1.1.1");
    const TimelineSummary s = t.summary();
    QCOMPARE(s.minutes.size(), std::size_t(3));
    const auto wide = timeline_columns(0, 600, s);
    QCOMPARE(wide.size(), std::size_t(12));
    QCOMPARE(wide[0].shown, std::size_t(0));
    QCOMPARE(wide[5].shown, TimelineColumn::NO_MINUTE);
    QCOMPARE(wide[10].shown, std::size_t(1));
    QCOMPARE(wide[11].shown, std::size_t(2));
    // Three pixels for twelve minutes gives columns of four: column 2 covers minutes 8 to 11,
    // which include both 10:10 and 10:11.
    const auto narrow = timeline_columns(0, 3, s);  // four minutes a column
    QCOMPARE(narrow.size(), std::size_t(3));
    QCOMPARE(narrow[1].shown, TimelineColumn::NO_MINUTE);
    QCOMPARE(narrow[2].first, std::size_t(8));
    QCOMPARE(narrow[2].shown, std::size_t(1));  // 10:10 (3 records) over 10:11 (1)
}

// A pie of one slice (others 0) is a whole disc: no white edge from the centre to three
// o'clock, where a full-circle pie draws its seam.
void ChartsTest::one_slice_pie_is_a_disc_without_a_seam() {
    PieChart p;
    p.resize(260, 220);
    // The zero slices on either side span nothing, leaving one slice that covers the whole turn.
    p.setData(
        {{QStringLiteral("a"), 0, Qt::blue}, {QStringLiteral("b"), 7, Qt::red}, {QStringLiteral("c"), 0, Qt::green}});
    const QImage img = render(p, Qt::transparent);
    // Centre (110, 110), radius 90: every pixel along the three o'clock radius is the slice's.
    for (int x = 112; x < 195; ++x)
        for (int y : {109, 110, 111}) QCOMPARE(QColor(img.pixel(x, y)), QColor(Qt::red));
}

void ChartsTest::timeline_columns_fill_the_plot_width_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("width");
    // 12 minutes over 600 pixels divide evenly at 50 each. 7 over 100 leave a remainder, and 1000
    // over 300 put several minutes in one column.
    QTest::newRow("few minutes, wide columns") << 12 << 600;
    QTest::newRow("uneven share") << 7 << 100;
    QTest::newRow("one minute") << 1 << 300;
    QTest::newRow("a pixel each") << 300 << 300;
    QTest::newRow("minutes share pixels") << 1000 << 300;
}

// However many minutes, the columns run from the plot's left edge to its right one, in
// order and without overlap.
void ChartsTest::timeline_columns_fill_the_plot_width() {
    QFETCH(int, minutes);
    QFETCH(int, width);
    Timeline t;
    t.add("2026-09-21 00:00", "ua", "1.1.1.1");
    // The second record lands minutes − 1 after midnight, so the span is exactly `minutes` long.
    const QDateTime last = QDateTime(QDate(2026, 9, 21), QTime(0, 0), Qt::UTC).addSecs(60 * (minutes - 1));
    t.add(last.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString(), "ua", "1.1.1.1");
    const auto cols = timeline_columns(40, width, t.summary());
    QCOMPARE(cols.front().x, 40);
    QCOMPARE(cols.front().first, std::size_t(0));
    QCOMPARE(cols.back().last, std::size_t(minutes - 1));
    const int right = cols.back().x + cols.back().width;
    // Rounding may leave the last column one pixel short of the plot's right edge, but never past
    // it.
    QVERIFY2(right >= 40 + width - 1 && right <= 40 + width, qPrintable(QString::number(right)));
    for (std::size_t i = 1; i < cols.size(); ++i) {
        QVERIFY(cols[i - 1].x + cols[i - 1].width <= cols[i].x);
        QCOMPARE(cols[i].first, cols[i - 1].last + 1);
        QCOMPARE(timeline_column_at(cols, cols[i].x), &cols[i]);  // a gap belongs to the column before it
        QCOMPARE(timeline_column_at(cols, cols[i].x - 1), &cols[i - 1]);
    }
    // Pixels left of the plot (x = 39) and at or past the last column's right edge find no column.
    QVERIFY(!timeline_column_at(cols, 39));
    QVERIFY(!timeline_column_at(cols, right));
}

namespace {

// A record a minute from 10:00 to 10:10, 1,200 at 10:12 (an attack window alone), one at
// 10:14.
TimelineSummary burst_summary() {
    // This builds eleven single records from 10:00 to 10:10. In the burst, i % 4 == 0 picks
    // "challenge" for every fourth record, giving 300 challenge and 900 ua.
    Timeline t;
    for (int i = 0; i < 11; ++i)
        t.add(QStringLiteral("2026-09-21 10:%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "ua", "1.1.1.1");
    for (int i = 0; i < 1200; ++i) t.add("2026-09-21 10:12", i % 4 ? "ua" : "challenge", "2.2.2.2");
    t.add("2026-09-21 10:14", "ua", "1.1.1.1");
    return t.summary();
}

}  // namespace

void ChartsTest::timeline_hover_tells_the_minutes_figures() {
    const TimelineSummary s = burst_summary();
    // The burst at 10:12 forms the only attack window; the span from 10:00 to 10:14 is fifteen
    // minutes.
    QCOMPARE(s.windows.size(), std::size_t(1));
    const auto cols = timeline_columns(0, 600, s);
    // Across 600 pixels, each of the fifteen minutes gets its own column, so cols[12] is 10:12 and
    // cols[13] is the quiet 10:13.
    const QString burst = timeline_tooltip(s, cols[12]);
    QCOMPARE(burst, QStringLiteral("2026-09-21 10:12\n拦截 1,200 次\n  ua：900\n  challenge：300\n"
                                   "攻击窗口 2026-09-21 10:12 至 2026-09-21 10:12（双击只分析这段时间）"));
    QCOMPARE(timeline_tooltip(s, cols[13]), QStringLiteral("2026-09-21 10:13\n无拦截"));
    // A column of several minutes shows its busiest one and says so.
    const auto narrow = timeline_columns(0, 3, s);  // five minutes a column
    // narrow[2] covers 10:10 to 10:14. It leads with 10:12, the busiest of those minutes, and
    // names the whole five-minute range.
    const QString shared = timeline_tooltip(s, narrow[2]);
    QVERIFY(shared.startsWith(QStringLiteral("2026-09-21 10:12\n拦截 1,200 次")));
    QVERIFY(shared.contains(QStringLiteral("此列含 2026-09-21 10:10 至 2026-09-21 10:14 共 5 分钟")));
}

void ChartsTest::double_click_on_an_attack_window_asks_for_it() {
    TimelineChart chart;
    // The widget width is the plot margins plus 300, so the plot itself is 300 pixels wide.
    chart.resize(TimelineChart::PLOT_LEFT + TimelineChart::PLOT_RIGHT + 300, 260);
    chart.setData(std::make_shared<const TimelineSummary>(burst_summary()));
    // The spy is attached after setData, so only the double clicks below are counted.
    QSignalSpy spy(&chart, &TimelineChart::attack_window_activated);
    const auto cols = chart.columns();
    QCOMPARE(cols.size(), std::size_t(15));
    // Double clicks on the quiet minutes either side of the window (10:11 and 10:13) must not
    // emit.
    QTest::mouseDClick(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(cols[11].x, 200));  // a quiet minute
    QTest::mouseDClick(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(cols[13].x + 1, 200));
    QCOMPARE(spy.count(), 0);
    // A click inside the 10:12 column emits once, with the window's start and end as QDateTime
    // arguments.
    QTest::mouseDClick(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(cols[12].x + 2, 100));
    QCOMPARE(spy.count(), 1);
    // Start included, end excluded: the minute after the window's last.
    QCOMPARE(spy[0][0].toDateTime(), QDateTime(QDate(2026, 9, 21), QTime(10, 12), Qt::UTC));
    QCOMPARE(spy[0][1].toDateTime(), QDateTime(QDate(2026, 9, 21), QTime(10, 13), Qt::UTC));
}

// QTEST_MAIN creates the application object that the widgets need, then runs the slots above.
QTEST_MAIN(ChartsTest)
#include "charts_test.moc"
