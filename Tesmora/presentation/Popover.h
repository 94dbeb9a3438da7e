#pragma once

#include <QFrame>
#include <QPointer>

// A popover: a frame floating beside the button that opened it, closed by a click elsewhere or
// Escape (Qt::Popup), and deleted once closed. Nothing blocks while it is open.
class Popover : public QFrame {
    Q_OBJECT

public:
    explicit Popover(QWidget *anchor);

    // Shows it below its anchor, or above when the screen has no room below, kept on screen.
    void popup();
    // Where `popup` puts a popover of `size` for an anchor at `anchorRect` (global) on `screen`.
    static QPoint placement(const QRect &anchorRect, const QSize &size, const QRect &screen);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_anchor;
};
