/*
 * Lays out and paints three chart widgets: a bar chart, a pie chart, and a per-minute timeline of
 * blocks with shaded attack windows. The geometry comes from free functions (bar_layout,
 * pie_layout, timeline_columns) that return plain values, and each paintEvent recomputes it from
 * the widget's current size before drawing. The timeline's tooltip and double-click handlers
 * rebuild the same columns and find the one under the pointer with timeline_column_at. A
 * double-click on a column inside an attack window emits that window's start and end times.
 */
#include "app_cc_ui/charts.h"

#include "app_cc/outputs/c_format.h"
#include "app_cc/report/report_view_model.h"

#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QToolTip>

#include <algorithm>
#include <cstdio>

namespace orvenlix {

namespace {

constexpr int MARGIN = BarGeometry::margin;
constexpr int TITLE_H = 22;
constexpr int NO_TITLE_H = 4;
constexpr int ROW_H = BarGeometry::row_h;
constexpr int LABEL_W = BarGeometry::label_w;
constexpr int VALUE_W = BarGeometry::value_w;
constexpr int LABEL_CODE_POINTS = BarGeometry::label_code_points;

// Gap between the widget's edge and the pie's square on the top and left, and the smallest
// diameter the pie is given however small the widget is.
constexpr int PIE_PAD = 20;
constexpr int PIE_MIN_DIAMETER = 60;

const QColor TITLE_COLOR(0x3b, 0x4a, 0x63);
const QColor TEXT_COLOR(0x1f, 0x24, 0x30);

// Each call builds a fresh font in the application's default family, so only size and weight
// differ between titles and body text.
QFont _chart_font(int point_size, bool bold) {
    QFont f;  // the default family
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

// printf's "%.1f": exact ties round to even (12.25 -> "12.2"), where QString::number
// would round them up.
QString _one_decimal(double v) { return QString::fromStdString(detail::c_format("%.1f", v)); }

}  // namespace

// Inserts a comma before every group of three digits counted from the right. For 1234567, the
// seven digits take commas before index 1 and index 4, giving "1,234,567".
QString group_thousands(qint64 value) {
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so that the smallest qint64 does not overflow.
    quint64 mag = negative ? quint64(0) - quint64(value) : quint64(value);
    const QString digits = QString::number(mag);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out += QLatin1Char('-');
    for (int i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

// Takes n whole code points, so a surrogate pair is never split. A high surrogate without a
// following low one counts as one unit. A value of n at or below zero yields an empty string.
QString first_code_points(const QString& text, int n) {
    int units = 0;
    for (int cp = 0; cp < n && units < text.size(); ++cp) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

// Never below 1, so the share computed in bar_layout never divides by zero. An empty list, or one
// whose values are all zero or less, gives 1.
qint64 bar_max_value(const std::vector<BarChartItem>& items) {
    qint64 m = 1;
    for (const auto& it : items) m = std::max(m, it.value);
    return m;
}

// Labels sit left of x0 and value texts start at x1. The bar area is at least one pixel, even when
// the widget is too narrow for the label and value columns.
BarLayout bar_layout(int width, const std::vector<BarChartItem>& items, bool has_title) {
    BarLayout out;
    out.x0 = MARGIN + LABEL_W;
    out.x1 = width - MARGIN - VALUE_W;
    out.bar_area = std::max(1, out.x1 - out.x0);
    out.max_val = bar_max_value(items);

    // With a title, its baseline is 12 px below the start and the rows begin 18 px lower. Without
    // one, only the NO_TITLE_H gap is left. title_pos is set only in the first case.
    int y = MARGIN + (has_title ? TITLE_H : NO_TITLE_H);
    if (has_title) {
        out.title_pos = QPoint(MARGIN, y + 12);
        y += 18;
    }
    out.rows.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        const int ry = y + static_cast<int>(i) * ROW_H;
        // The share as a fraction, then truncated toward zero; the largest value fills.
        const double share = static_cast<double>(it.value) / static_cast<double>(out.max_val);
        // Truncation example: with a 300 px bar area, a value of 50 against a maximum of 200 gives
        // a share of 0.25 and a 75 px bar.
        const int bw = static_cast<int>(out.bar_area * share);
        BarRowLayout row;
        row.label_pos = QPoint(MARGIN, ry + 15);
        row.label = first_code_points(it.label, LABEL_CODE_POINTS);
        row.bar = QRect(out.x0, ry + 4, bw, ROW_H - 10);
        // Colours cycle by row index, so row METHOD_COLOR.size() reuses the first colour.
        row.color = METHOD_COLOR[i % METHOD_COLOR.size()];
        row.value_pos = QPoint(out.x1, ry + 15);
        row.value_text = group_thousands(it.value);
        out.rows.push_back(std::move(row));
    }
    return out;
}

PieLayout pie_layout(int w, int h, const std::vector<PieChartItem>& items) {
    PieLayout out;
    // r is the diameter: the shorter side less both paddings, at least PIE_MIN_DIAMETER. At
    // 260×220 this gives r = 180 and a centre at (110, 110), and the legend then starts at x =
    // 216.
    const int r = std::max(PIE_MIN_DIAMETER, std::min(w, h) - 2 * PIE_PAD);
    const int c = PIE_PAD + r / 2;
    out.diameter = r;
    out.centre = QPoint(c, c);
    out.square = QRect(PIE_PAD, PIE_PAD, r, r);
    out.title_pos = QPoint(MARGIN, 16);

    qint64 sum = 0;
    for (const auto& it : items) sum += it.value;
    // With a zero sum, dividing by 1.0 makes every angle and percentage zero instead of NaN.
    const double total = sum == 0 ? 1.0 : static_cast<double>(sum);

    double start = 0.0;
    out.slices.reserve(items.size());
    for (const auto& it : items) {
        const double angle = 360.0 * static_cast<double>(it.value) / total;
        // Angles are stored in sixteenths of a degree, the unit QPainter::drawPie takes. Each
        // start is truncated from the running double sum, so truncation does not build up from
        // slice to slice. Values 3 and 1 give spans of 4320 and 1440, with the second slice
        // starting at 4320.
        out.slices.push_back(PieSliceLayout{static_cast<int>(start * 16), static_cast<int>(angle * 16), it.color});
        start += angle;
    }

    const int lx = c + r / 2 + 16;
    int ly = PIE_PAD;
    out.legend.reserve(items.size());
    for (const auto& it : items) {
        const double pct = 100.0 * static_cast<double>(it.value) / total;
        PieLegendRow row;
        row.swatch = QRect(lx, ly, 12, 12);
        row.color = it.color;
        row.text_pos = QPoint(lx + 18, ly + 11);
        // The raw value is shown without thousands separators, and the share has one decimal:
        // "75.0" and "25.0" for the 3 and 1 above.
        row.text = QStringLiteral("%1  %2 (%3%)").arg(it.label, QString::number(it.value), _one_decimal(pct));
        out.legend.push_back(std::move(row));
        ly += 20;
    }
    return out;
}

// ---- BarChart ----------------------------------------------------------------------

BarChart::BarChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(160); }

void BarChart::setData(std::vector<Item> items, const QString& title) {
    _items = std::move(items);
    _title = title;
    // The cached maximum is not read by paintEvent, which takes the maximum again through
    // bar_layout.
    _max_val = bar_max_value(_items);
    // Reserves 26 px per row plus 40 px for the title and margins, and never less than 120 px.
    setMinimumHeight(std::max(120, 26 * static_cast<int>(_items.size()) + 40));
    update();
}

void BarChart::paintEvent(QPaintEvent*) {
    // With no items nothing is painted, not even the white background.
    if (_items.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xff, 0xff, 0xff));

    const BarLayout lay = bar_layout(width(), _items, !_title.isEmpty());
    if (lay.title_pos) {
        p.setPen(TITLE_COLOR);
        p.setFont(_chart_font(11, true));
        p.drawText(*lay.title_pos, _title);
    }
    const QFont row_font = _chart_font(10, false);
    p.setFont(row_font);
    for (const auto& row : lay.rows) {
        p.setPen(TITLE_COLOR);
        p.drawText(row.label_pos, row.label);
        p.fillRect(row.bar, row.color);
        p.setPen(TEXT_COLOR);
        p.drawText(row.value_pos, row.value_text);
    }
}

// ---- PieChart ----------------------------------------------------------------------

PieChart::PieChart(QWidget* parent) : QWidget(parent) { setMinimumSize(260, 220); }

void PieChart::setData(std::vector<Item> items, const QString& title) {
    _items = std::move(items);
    _title = title;
    update();
}

void PieChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xff, 0xff, 0xff));

    const PieLayout lay = pie_layout(width(), height(), _items);
    for (const auto& s : lay.slices) {
        // A zero-width slice is skipped, so its white outline does not show as a stray line.
        if (s.span16 <= 0) continue;  // drawn, it would be a white line
        p.setBrush(QBrush(s.color));
        if (s.span16 >= PieSliceLayout::FULL_CIRCLE16) {
            // One slice: a whole disc, without the seam a pie's edge would draw.
            p.setPen(Qt::NoPen);
            p.drawEllipse(lay.square);
            continue;
        }
        // A white 1 px edge separates adjacent slices.
        p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1));
        p.drawPie(lay.square, s.start16, s.span16);
    }
    p.setBrush(Qt::NoBrush);

    p.setFont(_chart_font(10, false));
    for (const auto& row : lay.legend) {
        p.setPen(QPen(row.color, 1));
        p.fillRect(row.swatch, row.color);
        // The swatch gets an outline in its own colour.
        p.drawRect(row.swatch);
        p.setPen(TEXT_COLOR);
        p.drawText(row.text_pos, row.text);
    }
    if (!_title.isEmpty()) {
        p.setPen(TITLE_COLOR);
        p.setFont(_chart_font(11, true));
        p.drawText(lay.title_pos, _title);
    }
}

// ---- TimelineChart -------------------------------------------------------------------

std::vector<TimelineColumn> timeline_columns(int left, int plot_width, const TimelineSummary& s) {
    std::vector<TimelineColumn> out;
    // n counts the minutes spanned from the first to the last minute of the summary, including
    // empty ones. Column offsets are measured from the first minute's index.
    const auto n = static_cast<std::size_t>(s.span());
    if (n == 0 || plot_width < 1) return out;
    const auto width = static_cast<std::size_t>(plot_width);
    const std::int64_t origin = s.minutes.front().index;
    // One column per minute when they fit. A column 3 px wide or more gives up its last pixel as a
    // gap. With 4 minutes over 10 px, the edges fall at 0, 2, 5, 7 and 10, so the widths 2, 3, 2,
    // 3 are drawn as 2, 2, 2, 2.
    if (n <= width) {
        // Minute i takes the pixels from i * width / n to (i + 1) * width / n.
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int x0 = static_cast<int>(i * width / n), x1 = static_cast<int>((i + 1) * width / n);
            const int w = x1 - x0;
            out.push_back({left + x0, std::max(1, w >= 3 ? w - 1 : w), i, i, TimelineColumn::NO_MINUTE});
        }
    } else {
        out.reserve(width);
        for (std::size_t px = 0; px < width; ++px) {
            TimelineColumn c;
            c.x = left + static_cast<int>(px);
            // Otherwise each pixel covers a run of minutes. With 25 minutes over 10 px, pixel 0
            // holds minutes 0 to 1 and pixel 1 holds minutes 2 to 4.
            c.first = px * n / width;
            c.last = (px + 1) * n / width - 1;
            out.push_back(c);
        }
    }
    // Each minute with records to its column; the busiest one shows.
    std::size_t col = 0;
    // Walks the minutes and the columns forward together. This needs minutes in ascending index
    // order and a final column that reaches the last minute. With the strict comparison, ties keep
    // the earlier minute.
    for (std::size_t i = 0; i < s.minutes.size(); ++i) {
        const auto offset = static_cast<std::size_t>(s.minutes[i].index - origin);
        while (out[col].last < offset) ++col;
        TimelineColumn& c = out[col];
        if (c.shown == TimelineColumn::NO_MINUTE || s.minutes[i].total > s.minutes[c.shown].total) c.shown = i;
    }
    return out;
}

// Needs the columns in ascending x order, as timeline_columns produces them. An x left of the
// first column gives null.
const TimelineColumn* timeline_column_at(const std::vector<TimelineColumn>& cols, int x) {
    // The last column that starts at or before x; past the last one's right edge, none.
    const auto it =
        std::upper_bound(cols.begin(), cols.end(), x, [](int px, const TimelineColumn& c) { return px < c.x; });
    if (it == cols.begin()) return nullptr;
    const TimelineColumn& c = *std::prev(it);
    const int right = it == cols.end() ? c.x + c.width : it->x;  // a gap belongs to the column before it
    return x < right ? &c : nullptr;
}

// Returns the first window that overlaps the column's minute range. Both the range and the
// windows' first and last minutes are inclusive.
std::optional<std::size_t> timeline_window_of(const TimelineSummary& s, const TimelineColumn& c) {
    if (s.minutes.empty()) return std::nullopt;
    const std::int64_t origin = s.minutes.front().index;
    const std::int64_t first = origin + static_cast<std::int64_t>(c.first);
    const std::int64_t last = origin + static_cast<std::int64_t>(c.last);
    for (std::size_t i = 0; i < s.windows.size(); ++i)
        if (s.windows[i].first <= last && s.windows[i].last >= first) return i;
    return std::nullopt;
}

// A minute index counts minutes since the Unix epoch in UTC.
QDateTime timeline_minute_time(std::int64_t index) { return QDateTime::fromSecsSinceEpoch(index * 60, Qt::UTC); }

QString timeline_tooltip(const TimelineSummary& s, const TimelineColumn& c) {
    if (s.minutes.empty()) return {};
    const std::int64_t origin = s.minutes.front().index;
    const auto minute_text = [&](std::size_t offset) {
        return timeline_minute_time(origin + static_cast<std::int64_t>(offset))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    QStringList lines;
    const std::size_t span = c.last - c.first + 1;
    // A column with no records names its minute, or its range of minutes, and says there were no
    // blocks.
    if (c.shown == TimelineColumn::NO_MINUTE) {
        lines << (span == 1 ? minute_text(c.first)
                            : QStringLiteral("%1 至 %2").arg(minute_text(c.first), minute_text(c.last)));
        lines << QStringLiteral("无拦截");
    } else {
        const TimelineMinute& m = s.minutes[c.shown];
        lines << QString::fromStdString(m.minute);
        lines << QStringLiteral("拦截 %1 次").arg(group_thousands(m.total));
        // Stops at the shorter of by_type and types, and lists only types with a nonzero count.
        for (std::size_t t = 0; t < m.by_type.size() && t < s.types.size(); ++t)
            if (m.by_type[t] > 0)
                lines << QStringLiteral("  %1：%2")
                             .arg(QString::fromStdString(s.types[t]), group_thousands(m.by_type[t]));
        if (span > 1)
            lines << QStringLiteral("（此列含 %1 至 %2 共 %3 分钟，显示其中拦截最多的一分钟）")
                         .arg(minute_text(c.first), minute_text(c.last), group_thousands(qint64(span)));
    }
    if (const auto w = timeline_window_of(s, c)) {
        const AttackWindow& win = s.windows[*w];
        lines << QStringLiteral("攻击窗口 %1 至 %2（双击只分析这段时间）")
                     .arg(QString::fromStdString(win.start), QString::fromStdString(win.end));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

constexpr int TL_TOP = 30;     // below the legend
constexpr int TL_BOTTOM = 34;  // room for the minute labels
const QColor TL_WINDOW_SHADE(0xfd, 0xe8, 0xe4);
const QColor TL_AXIS(0xcc, 0xd3, 0xe0);
const QColor TL_NOTE(0x7a, 0x84, 0x99);

// The column that holds minute i.
const TimelineColumn* column_of(const std::vector<TimelineColumn>& cols, std::size_t i) {
    const auto it = std::lower_bound(cols.begin(), cols.end(), i,
                                     [](const TimelineColumn& c, std::size_t m) { return c.last < m; });
    return it == cols.end() ? nullptr : &*it;
}

}  // namespace

TimelineChart::TimelineChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(260); }

void TimelineChart::setData(std::shared_ptr<const TimelineSummary> summary) {
    _summary = std::move(summary);
    update();
}

std::vector<TimelineColumn> TimelineChart::columns() const {
    if (!_summary || _summary->minutes.empty()) return {};
    // Uses the same left edge and width as paintEvent, so hit-testing matches what was drawn.
    return timeline_columns(PLOT_LEFT, std::max(1, width() - PLOT_LEFT - PLOT_RIGHT), *_summary);
}

bool TimelineChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto cols = columns();
        const TimelineColumn* c = timeline_column_at(cols, help->pos().x());
        if (c)
            QToolTip::showText(help->globalPos(), timeline_tooltip(*_summary, *c), this);
        else
            QToolTip::hideText();
        // The tooltip event is consumed whether a column was hit or not, so the base class never
        // shows a tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}

void TimelineChart::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto cols = columns();
    if (const TimelineColumn* c = timeline_column_at(cols, event->pos().x())) {
        if (const auto w = timeline_window_of(*_summary, *c)) {
            const AttackWindow& win = _summary->windows[*w];
            // The end is the start of the minute after the window's last minute, so the emitted
            // range is half-open. A window covering minutes 100 to 104 gives 6000 s and 6300 s.
            emit attack_window_activated(timeline_minute_time(win.first), timeline_minute_time(win.last + 1));
            event->accept();
            return;
        }
    }
    // Double-clicks outside any window fall through to the base handling.
    QWidget::mouseDoubleClickEvent(event);
}

namespace {

// Where the timeline is drawn: the plot's box, its columns and the value scale.
struct TimelinePlot {
    // Holds a reference to the summary, so the plot must not outlive the summary it draws.
    const TimelineSummary& s;
    std::vector<TimelineColumn> cols;
    int top, bottom, right;
    qint64 max_val;
    // Maps linearly from bottom (value 0) to top (max_val). With top 30, bottom 226 and max 100, a
    // value of 50 lands at y = 128.
    int y_of(qint64 v) const { return bottom - static_cast<int>(double(bottom - top) * double(v) / double(max_val)); }
};

void draw_right_aligned(QPainter& p, const QFontMetrics& fm, int x, int y, const QString& t) {
    p.drawText(x - fm.horizontalAdvance(t), y, t);
}

// The attack windows, shaded behind the columns.
void paint_windows(QPainter& p, const TimelinePlot& plot) {
    for (const auto& w : plot.s.windows) {
        const std::int64_t origin = plot.s.minutes.front().index;
        const TimelineColumn* a = column_of(plot.cols, static_cast<std::size_t>(w.first - origin));
        const TimelineColumn* b = column_of(plot.cols, static_cast<std::size_t>(w.last - origin));
        // A window is shaded only when both of its ends fall within a column.
        if (a && b)
            p.fillRect(QRect(QPoint(a->x, plot.top), QPoint(b->x + b->width - 1, plot.bottom - 1)), TL_WINDOW_SHADE);
    }
}

// The columns, stacked by type from the bottom.
void paint_columns(QPainter& p, const TimelinePlot& plot) {
    for (const auto& c : plot.cols) {
        if (c.shown == TimelineColumn::NO_MINUTE) continue;
        const TimelineMinute& m = plot.s.minutes[c.shown];
        qint64 sum = 0;
        for (std::size_t t = 0; t < m.by_type.size(); ++t) {
            if (m.by_type[t] == 0) continue;
            const int y0 = plot.y_of(sum);
            sum += m.by_type[t];
            const int y1 = plot.y_of(sum);
            // Segments that round to no height are skipped. Each type keeps its colour, found by
            // its name.
            if (y0 > y1) p.fillRect(QRect(c.x, y1, c.width, y0 - y1), QColor(type_color(plot.s.types[t])));
        }
    }
}

// The axes, the scale's ends and the first and last minute.
void paint_axes(QPainter& p, const TimelinePlot& plot, const QFontMetrics& fm) {
    const int left = TimelineChart::PLOT_LEFT;
    p.setPen(TL_AXIS);
    p.drawLine(left, plot.bottom, plot.right, plot.bottom);
    p.drawLine(left - 1, plot.top, left - 1, plot.bottom);
    p.setPen(TEXT_COLOR);
    draw_right_aligned(p, fm, left - 6, plot.bottom, QStringLiteral("0"));
    draw_right_aligned(p, fm, left - 6, plot.top + fm.ascent() / 2, group_thousands(plot.max_val));
    const QString first = QString::fromStdString(plot.s.minutes.front().minute);
    const QString last = QString::fromStdString(plot.s.minutes.back().minute);
    p.drawText(left, plot.bottom + 16, first);
    if (plot.s.minutes.size() > 1)
        draw_right_aligned(p, fm, std::max(plot.right, left + fm.horizontalAdvance(first) * 2 + 20), plot.bottom + 16,
                           last);
}

// The threshold of a hot minute, dashed across the plot, its figure on the scale where the
// scale's ends leave room (the legend names it).
void paint_threshold(QPainter& p, const TimelinePlot& plot, const QFontMetrics& fm) {
    if (plot.s.threshold <= 0) return;
    QPen dashed(QColor(WARN_COLOR), 1, Qt::DashLine);
    p.setPen(dashed);
    const int y = plot.y_of(plot.s.threshold);
    p.drawLine(TimelineChart::PLOT_LEFT, y, plot.right, y);
    const int baseline = y + fm.ascent() / 2;
    // The threshold figure is drawn only when it keeps 2 px clear of both the top-of-scale figure
    // and the zero at the bottom.
    if (baseline - fm.ascent() > plot.top + fm.ascent() / 2 + 2 && baseline < plot.bottom - fm.ascent() - 2) {
        p.setPen(QColor(WARN_COLOR));
        draw_right_aligned(p, fm, TimelineChart::PLOT_LEFT - 6, baseline, group_thousands(plot.s.threshold));
    }
}

// The legend of the types, of the shading and of the threshold, above the plot.
void paint_legend(QPainter& p, const TimelineSummary& s, const QFontMetrics& fm) {
    int x = TimelineChart::PLOT_LEFT;
    for (std::size_t t = 0; t < s.types.size(); ++t) {
        p.fillRect(QRect(x, 10, 10, 10), QColor(type_color(s.types[t])));
        p.setPen(TEXT_COLOR);
        const QString label = QString::fromStdString(s.types[t]);
        p.drawText(x + 14, 20, label);
        // Each legend entry takes a 14 px swatch, its text and an 18 px gap before the next one.
        x += 14 + fm.horizontalAdvance(label) + 18;
    }
    p.fillRect(QRect(x, 10, 10, 10), TL_WINDOW_SHADE);
    p.drawText(x + 14, 20, QStringLiteral("攻击窗口"));
    x += 14 + fm.horizontalAdvance(QStringLiteral("攻击窗口")) + 18;
    if (s.threshold > 0) {
        p.setPen(QPen(QColor(WARN_COLOR), 1, Qt::DashLine));
        p.drawLine(x, 15, x + 16, 15);
        p.setPen(QColor(WARN_COLOR));
        p.drawText(x + 22, 20, QStringLiteral("攻击窗口阈值 %1 次/分钟").arg(group_thousands(s.threshold)));
    }
}

}  // namespace

void TimelineChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xff, 0xff, 0xff));
    p.setFont(_chart_font(10, false));
    if (!_summary || _summary->minutes.empty()) {
        p.setPen(TL_NOTE);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("暂无可用的时间（分析完成后显示每分钟拦截次数）"));
        return;
    }
    const TimelineSummary& s = *_summary;
    const QFontMetrics fm(p.font());
    const int plot_w = std::max(1, width() - PLOT_LEFT - PLOT_RIGHT);
    // The plot is at least 20 px tall, however short the widget.
    const int bottom = std::max(TL_TOP + 20, height() - TL_BOTTOM);
    auto cols = timeline_columns(PLOT_LEFT, plot_w, s);
    // The columns are not empty here: minutes exist and the plot width is at least 1. The plot
    // ends at the last column's right edge.
    const int right = cols.back().x + cols.back().width;
    // The scale reaches at least the threshold, so the dashed line stays inside the plot.
    const TimelinePlot plot{s, std::move(cols), TL_TOP, bottom, right, std::max<qint64>({s.peak, s.threshold, 1})};
    // Drawing order sets the layering: shading behind the columns, then the axes, the threshold
    // over the columns, and the legend last.
    paint_windows(p, plot);
    paint_columns(p, plot);
    paint_axes(p, plot, fm);
    paint_threshold(p, plot, fm);
    paint_legend(p, s, fm);
}

}  // namespace orvenlix
