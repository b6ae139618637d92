// The self-painted charts of the result tabs, BarChart, PieChart and TimelineChart (blocked
// requests per minute by type; a minute's figures on hover, an attack window chosen by a
// double click), their colour list METHOD_COLOR, and the pure layout functions that their
// paintEvent draws from (so the geometry is testable without pixels). Interface thread
// only. Nothing here throws beyond allocation failures.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "app_cc/report/report_texts.h"
#include "app_cc/report/timeline.h"

namespace orvenlix {

// Item i of a chart takes colour i modulo 6.
inline const std::array<QColor, 6> METHOD_COLOR = {
    QColor(CHART_COLORS[0]), QColor(CHART_COLORS[1]), QColor(CHART_COLORS[2]),
    QColor(CHART_COLORS[3]), QColor(CHART_COLORS[4]), QColor(CHART_COLORS[5]),
};

struct BarChartItem {
    QString label;
    qint64 value = 0;  // a count, not negative
};

struct PieChartItem {
    QString label;
    qint64 value = 0;  // a count, not negative
    QColor color;
};

// "12,345": decimal with a comma between groups of three digits.
QString group_thousands(qint64 value);
// The first n Unicode code points of text.
QString first_code_points(const QString& text, int n);

// ---- bar chart geometry ------------------------------------------------------------

struct BarRowLayout {
    QPoint label_pos;  // baseline start of the label
    QString label;     // cut to 22 code points
    QRect bar;         // filled rectangle (width may be 0)
    QColor color;
    QPoint value_pos;    // baseline start of the value
    QString value_text;  // with comma groups
};

struct BarLayout {
    std::optional<QPoint> title_pos;  // baseline start of the title, when there is one
    int x0 = 0;                       // left edge of the bars
    int x1 = 0;                       // left edge of the value column
    int bar_area = 1;                 // width of the full bar
    qint64 max_val = 1;
    std::vector<BarRowLayout> rows;
};

// The largest value of the items, and at least 1.
qint64 bar_max_value(const std::vector<BarChartItem>& items);
// Where a bar chart `width` pixels wide draws each part.
BarLayout bar_layout(int width, const std::vector<BarChartItem>& items, bool has_title);

// ---- pie chart geometry ------------------------------------------------------------

struct PieSliceLayout {
    static constexpr int FULL_CIRCLE16 = 360 * 16;
    int start16 = 0;  // start angle in 1/16 degree, 0 = three o'clock, counter-clockwise
    int span16 = 0;   // span in 1/16 degree
    QColor color;
};

struct PieLegendRow {
    QRect swatch;  // 12 x 12 square at the row's top-left
    QColor color;
    QPoint text_pos;  // baseline start of the text
    QString text;     // "label  value (share%)"
};

struct PieLayout {
    int diameter = 60;
    QPoint centre;
    QRect square;  // the pie's bounding square
    std::vector<PieSliceLayout> slices;
    std::vector<PieLegendRow> legend;
    QPoint title_pos;  // used only with a title
};

// Where a pie chart of w x h pixels draws each part.
PieLayout pie_layout(int w, int h, const std::vector<PieChartItem>& items);

// ---- timeline geometry -------------------------------------------------------------

// One drawn column of the timeline: the minutes [first, last] of the span (counted from the
// first minute with a record) share the column's pixels; `shown` is the busiest of them that
// has records (an index into the summary's minutes, the first of equal ones; NO_MINUTE when
// they are all quiet), whose stacked counts the column draws, so that no peak is averaged
// away.
struct TimelineColumn {
    static constexpr std::size_t NO_MINUTE = static_cast<std::size_t>(-1);
    int x = 0;      // left edge
    int width = 1;  // at least 1
    std::size_t first = 0, last = 0, shown = NO_MINUTE;
};

// The columns of a plot `plot_width` pixels wide starting at x = `left` over the summary's
// span, filling the whole width: one column per minute when they fit (each minute's share
// of the width, a pixel of it left as a gap from 3 pixels on), otherwise each pixel column
// takes its share of consecutive minutes.
std::vector<TimelineColumn> timeline_columns(int left, int plot_width, const TimelineSummary& s);
// The column under x (its left edge up to the next column's), or none.
const TimelineColumn* timeline_column_at(const std::vector<TimelineColumn>& cols, int x);
// The attack window (an index into the summary's windows) that has a minute in the column.
std::optional<std::size_t> timeline_window_of(const TimelineSummary& s, const TimelineColumn& c);
// What hovering over a column shows: its minute (the busiest of a column of several), the
// blocked requests by type, and the attack window it lies in; a quiet column says so.
QString timeline_tooltip(const TimelineSummary& s, const TimelineColumn& c);
// A minute index (minutes since 1970-01-01 00:00, wall-clock time as the log writes it) as
// a date-time without a time zone's shift (Qt::UTC).
QDateTime timeline_minute_time(std::int64_t index);

// ---- widgets -----------------------------------------------------------------------

// Horizontal bars: label at the left, bar, value at the right. Paints nothing at all
// while it has no items.
class BarChart : public QWidget {
    Q_OBJECT
public:
    using Item = BarChartItem;

    explicit BarChart(QWidget* parent = nullptr);

    // Copies the items; max_val and the minimum height follow them; repaints.
    void setData(std::vector<Item> items, const QString& title = {});

    const std::vector<Item>& items() const noexcept { return _items; }
    const QString& title() const noexcept { return _title; }
    qint64 max_val() const noexcept { return _max_val; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Item> _items;
    QString _title;
    qint64 _max_val = 1;
};

// A pie with a colour legend to its right. Paints its white background even when empty.
class PieChart : public QWidget {
    Q_OBJECT
public:
    using Item = PieChartItem;

    explicit PieChart(QWidget* parent = nullptr);

    // Copies the items and repaints; the minimum size stays.
    void setData(std::vector<Item> items, const QString& title = {});

    const std::vector<Item>& items() const noexcept { return _items; }
    const QString& title() const noexcept { return _title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Item> _items;
    QString _title;
};

// Blocked requests per minute as stacked columns by block type (each type in its colour),
// the attack windows shaded behind them, the hot-minute threshold as a dashed line (its
// figure in the legend and on the scale, clear of the columns), the first and last minute
// under the axis and a legend of the types. Hovering shows a column's figures; a double
// click on an attack window emits attack_window_activated. Paints its white background and
// a note when it has no minute.
class TimelineChart : public QWidget {
    Q_OBJECT
public:
    explicit TimelineChart(QWidget* parent = nullptr);

    // Shares the summary (null: nothing to show) and repaints.
    void setData(std::shared_ptr<const TimelineSummary> summary);
    const TimelineSummary* summary() const noexcept { return _summary.get(); }

    // The columns as painted at the current width (none without minutes).
    std::vector<TimelineColumn> columns() const;
    // The plot's left and right margins (axis labels, legend), for the layout tests.
    static constexpr int PLOT_LEFT = 56;
    static constexpr int PLOT_RIGHT = 16;

signals:
    // A double click on an attack window: its first minute and the minute after its last,
    // the form of a time window (start included, end excluded).
    void attack_window_activated(const QDateTime& from, const QDateTime& until);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<const TimelineSummary> _summary;
};

}  // namespace orvenlix
