/*
 * A QLabel that paints its text itself, cut with an ellipsis at the right to fit, and emits
 * clicked on a left-button release inside it while clickable.
 */
#include "app_cc_ui/elided_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace orvenlix {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // One line of plain text, so that elided() and paintEvent can measure it as a single run of
    // characters.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(text);
}

bool ElidedLabel::elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

void ElidedLabel::set_clickable(bool on) {
    _clickable = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

QSize ElidedLabel::minimumSizeHint() const {
    QSize s = QLabel::minimumSizeHint();
    // Only caps the width; a smaller width from QLabel's own hint is kept.
    s.setWidth(std::min(s.width(), MINIMUM_WIDTH));
    return s;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption opt;
    opt.initFrom(this);
    // Paints the styled background first, since QLabel's own paintEvent is never called.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&painter, r, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The release must still lie inside rect(), so a press dragged off the label does not count;
    // the event goes on to QLabel either way.
    if (_clickable && event->button() == Qt::LeftButton && rect().contains(event->pos())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

}  // namespace orvenlix
