#include "Tesmora/presentation/Popover.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace {
constexpr int kGap = 6;
}

Popover::Popover(QWidget *anchor)
    : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup)
    , m_anchor(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("popover"));
}

QRect Popover::placement(const QRect &anchorRect, const QSize &size, const QRect &available)
{
    const QSize bounded = size.boundedTo(available.size());
    int x = anchorRect.x() + (anchorRect.width() - bounded.width()) / 2;
    int y = anchorRect.bottom() + 1 + kGap;
    const int above = anchorRect.top() - kGap - bounded.height();
    if (y + bounded.height() > available.bottom() + 1 && above >= available.top())
        y = above;
    x = std::clamp(x, available.left(), available.right() + 1 - bounded.width());
    y = std::clamp(y, available.top(), available.bottom() + 1 - bounded.height());
    return { QPoint(x, y), bounded };
}

QRect Popover::anchorRect() const
{
    if (!m_anchor)
        return {};
    return { m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size() };
}

QRect Popover::availableArea() const
{
    QScreen *screen = m_anchor ? m_anchor->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void Popover::fit()
{
    QSize wanted = sizeHint();
    if (QLayout *own = layout(); own && own->hasHeightForWidth())
        wanted.setHeight(own->totalHeightForWidth(wanted.width()));
    // A content that cannot shrink (a fixed size) keeps its size; its top stays in the area.
    const QRect area = availableArea();
    const QRect target = placement(anchorRect(), wanted.expandedTo(minimumSize()), area);
    setGeometry(QRect(target.topLeft(), target.size().expandedTo(minimumSize())));
}

void Popover::popup()
{
    // The layout settles its minimum before the first size is taken.
    if (QLayout *own = layout())
        own->activate();
    fit();
    show();
    setFocus(Qt::PopupFocusReason);
}

bool Popover::event(QEvent *event)
{
    // The layout has taken the request by now (it sees the event first): what it asks for next
    // is the popover's new size, and the new size needs a new place.
    const bool handled = QFrame::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fit();
    return handled;
}

void Popover::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A layout of fixed size resizes the popover itself; it stands where that size belongs.
    if (isVisible()) {
        const QPoint place = placement(anchorRect(), size(), availableArea()).topLeft();
        if (place != pos())
            move(place);
    }
}

void Popover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
    close();
}

void PopoverScrollArea::setWantedSize(QSize size)
{
    m_wanted = size;
    setMaximumSize(size);
    updateGeometry();
}

QSize PopoverScrollArea::sizeHint() const
{
    return m_wanted.isValid() ? m_wanted : QScrollArea::sizeHint();
}
