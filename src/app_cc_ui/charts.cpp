#include "charts.h"

#include "c_format.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdio>

namespace orvenlix {

namespace {

constexpr int MARGIN = 8;
constexpr int TITLE_H = 22;
constexpr int NO_TITLE_H = 4;
constexpr int ROW_H = 24;
constexpr int LABEL_W = 150;
constexpr int VALUE_W = 70;
constexpr int LABEL_CODE_POINTS = 22;

constexpr int PIE_PAD = 20;
constexpr int PIE_MIN_DIAMETER = 60;

const QColor TITLE_COLOR(0x3b, 0x4a, 0x63);
const QColor TEXT_COLOR(0x1f, 0x24, 0x30);

QFont _chart_font(int point_size, bool bold) {
    QFont f;   // the default family
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

// printf's "%.1f": exact ties round to even (12.25 -> "12.2"), where QString::number
// would round them up.
QString _one_decimal(double v) { return QString::fromStdString(detail::c_format("%.1f", v)); }

}  // namespace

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

QString first_code_points(const QString& text, int n) {
    int units = 0;
    for (int cp = 0; cp < n && units < text.size(); ++cp) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() &&
                          text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

qint64 bar_max_value(const std::vector<BarChartItem>& items) {
    qint64 m = 1;
    for (const auto& it : items) m = std::max(m, it.value);
    return m;
}

BarLayout bar_layout(int width, const std::vector<BarChartItem>& items, bool has_title) {
    BarLayout out;
    out.x0 = MARGIN + LABEL_W;
    out.x1 = width - MARGIN - VALUE_W;
    out.bar_area = std::max(1, out.x1 - out.x0);
    out.max_val = bar_max_value(items);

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
        const int bw = static_cast<int>(out.bar_area * share);
        BarRowLayout row;
        row.label_pos = QPoint(MARGIN, ry + 15);
        row.label = first_code_points(it.label, LABEL_CODE_POINTS);
        row.bar = QRect(out.x0, ry + 4, bw, ROW_H - 10);
        row.color = METHOD_COLOR[i % METHOD_COLOR.size()];
        row.value_pos = QPoint(out.x1, ry + 15);
        row.value_text = group_thousands(it.value);
        out.rows.push_back(std::move(row));
    }
    return out;
}

PieLayout pie_layout(int w, int h, const std::vector<PieChartItem>& items) {
    PieLayout out;
    const int r = std::max(PIE_MIN_DIAMETER, std::min(w, h) - 2 * PIE_PAD);
    const int c = PIE_PAD + r / 2;
    out.diameter = r;
    out.centre = QPoint(c, c);
    out.square = QRect(PIE_PAD, PIE_PAD, r, r);
    out.title_pos = QPoint(MARGIN, 16);

    qint64 sum = 0;
    for (const auto& it : items) sum += it.value;
    const double total = sum == 0 ? 1.0 : static_cast<double>(sum);

    double start = 0.0;
    out.slices.reserve(items.size());
    for (const auto& it : items) {
        const double angle = 360.0 * static_cast<double>(it.value) / total;
        out.slices.push_back(PieSliceLayout{static_cast<int>(start * 16),
                                            static_cast<int>(angle * 16), it.color});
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
        row.text = QStringLiteral("%1  %2 (%3%)")
                       .arg(it.label, QString::number(it.value), _one_decimal(pct));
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
    _max_val = bar_max_value(_items);
    setMinimumHeight(std::max(120, 26 * static_cast<int>(_items.size()) + 40));
    update();
}

void BarChart::paintEvent(QPaintEvent*) {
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
        p.setBrush(QBrush(s.color));
        p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1));
        p.drawPie(lay.square, s.start16, s.span16);
    }
    p.setBrush(Qt::NoBrush);

    p.setFont(_chart_font(10, false));
    for (const auto& row : lay.legend) {
        p.setPen(QPen(row.color, 1));
        p.fillRect(row.swatch, row.color);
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

}  // namespace orvenlix
