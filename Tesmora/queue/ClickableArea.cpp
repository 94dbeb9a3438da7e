/*
 * Turns a left-button press and release over the widget into one clicked() signal, with m_pressed
 * carrying the press over to the release.
 */
#include "Tesmora/queue/ClickableArea.h"

#include <QMouseEvent>

ClickableArea::ClickableArea(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Labels inside let the press through to the row.
    setAttribute(Qt::WA_Hover);
}

void ClickableArea::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickableArea::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off and released outside emits nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}
