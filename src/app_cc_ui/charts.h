// The two self-painted charts of the result tabs, BarChart and PieChart, their colour list
// METHOD_COLOR, and the pure layout functions that their paintEvent draws from (so the
// geometry is testable without pixels). Interface thread only. Nothing here throws beyond
// allocation failures.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "report_texts.h"

namespace orvenlix {

// Item i of a chart takes colour i modulo 6.
inline const std::array<QColor, 6> METHOD_COLOR = {
    QColor(CHART_COLORS[0]), QColor(CHART_COLORS[1]), QColor(CHART_COLORS[2]),
    QColor(CHART_COLORS[3]), QColor(CHART_COLORS[4]), QColor(CHART_COLORS[5]),
};

struct BarChartItem {
    QString label;
    qint64 value = 0;       // a count, not negative
};

struct PieChartItem {
    QString label;
    qint64 value = 0;       // a count, not negative
    QColor color;
};

// "12,345": decimal with a comma between groups of three digits.
QString group_thousands(qint64 value);
// The first n Unicode code points of text.
QString first_code_points(const QString& text, int n);

// ---- bar chart geometry ------------------------------------------------------------

struct BarRowLayout {
    QPoint label_pos;       // baseline start of the label
    QString label;          // cut to 22 code points
    QRect bar;              // filled rectangle (width may be 0)
    QColor color;
    QPoint value_pos;       // baseline start of the value
    QString value_text;     // with comma groups
};

struct BarLayout {
    std::optional<QPoint> title_pos;   // baseline start of the title, when there is one
    int x0 = 0;                        // left edge of the bars
    int x1 = 0;                        // left edge of the value column
    int bar_area = 1;                  // width of the full bar
    qint64 max_val = 1;
    std::vector<BarRowLayout> rows;
};

// The largest value of the items, and at least 1.
qint64 bar_max_value(const std::vector<BarChartItem>& items);
// Where a bar chart `width` pixels wide draws each part.
BarLayout bar_layout(int width, const std::vector<BarChartItem>& items, bool has_title);

// ---- pie chart geometry ------------------------------------------------------------

struct PieSliceLayout {
    int start16 = 0;        // start angle in 1/16 degree, 0 = three o'clock, counter-clockwise
    int span16 = 0;         // span in 1/16 degree
    QColor color;
};

struct PieLegendRow {
    QRect swatch;           // 12 x 12 square at the row's top-left
    QColor color;
    QPoint text_pos;        // baseline start of the text
    QString text;           // "label  value (share%)"
};

struct PieLayout {
    int diameter = 60;
    QPoint centre;
    QRect square;           // the pie's bounding square
    std::vector<PieSliceLayout> slices;
    std::vector<PieLegendRow> legend;
    QPoint title_pos;       // used only with a title
};

// Where a pie chart of w x h pixels draws each part.
PieLayout pie_layout(int w, int h, const std::vector<PieChartItem>& items);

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

}  // namespace orvenlix
