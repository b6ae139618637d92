// ElidedLabel: a one-line label that never asks for more width than MINIMUM_WIDTH; a text
// too long for the room it gets is drawn with "…" at its end and shown whole in the
// tooltip. Clickable when set so (the status line offers the database update that way).
// Interface thread only. Nothing throws.
#pragma once

#include <QLabel>

namespace orvenlix {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int MINIMUM_WIDTH = 120;

    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // Sets the text and the tooltip to it (hides QLabel::setText, not virtual).
    void setText(const QString& text);
    // The text is cut at its end for want of room.
    bool elided() const;
    // Whether a click emits clicked (and the cursor shows a hand).
    void set_clickable(bool on);
    bool clickable() const { return _clickable; }

    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool _clickable = false;
};

}  // namespace orvenlix
