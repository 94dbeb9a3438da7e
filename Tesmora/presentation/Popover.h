#pragma once

#include <QFrame>
#include <QPointer>
#include <QScrollArea>

// A popover: a frame floating beside the button that opened it, closed by a click elsewhere or
// Escape (Qt::Popup), and deleted once closed. Nothing blocks while it is open.
//
// It is placed again whenever its content asks for another size (a picture that arrives, a
// choice that shows more fields), and it is never larger than the screen's available area: a
// content that can shrink (a scroll area) takes what is left.
class Popover : public QFrame {
    Q_OBJECT

public:
    explicit Popover(QWidget *anchor);

    // Shows it below its anchor, or above when the screen has no room below, kept on screen.
    void popup();
    // Where a popover that wants `size` stands for an anchor at `anchorRect` (global) within the
    // screen's `available` area: no larger than that area, below the anchor or above it when only
    // that side has room, pushed in from the area's edges.
    static QRect placement(const QRect &anchorRect, const QSize &size, const QRect &available);

Q_SIGNALS:
    void closed();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QRect anchorRect() const;
    QRect availableArea() const;
    // Sizes it to what its content asks for within the available area, and places it.
    void fit();

    QPointer<QWidget> m_anchor;
};

// A popover's scroll area: it asks for the whole of `wanted` (its content and room for a bar),
// never more, and takes less when the popover is bounded by the screen.
class PopoverScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    void setWantedSize(QSize size);
    QSize sizeHint() const override;

private:
    QSize m_wanted;
};
