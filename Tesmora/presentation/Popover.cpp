#include "Tesmora/presentation/Popover.h"

#include <QGuiApplication>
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

QPoint Popover::placement(const QRect &anchorRect, const QSize &size, const QRect &screen)
{
    int x = anchorRect.x() + (anchorRect.width() - size.width()) / 2;
    int y = anchorRect.bottom() + 1 + kGap;
    if (y + size.height() > screen.bottom() + 1 && anchorRect.top() - kGap - size.height() >= screen.top())
        y = anchorRect.top() - kGap - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return { x, y };
}

void Popover::popup()
{
    adjustSize();
    QRect anchorRect;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (m_anchor) {
        anchorRect = QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        if (QScreen *own = m_anchor->screen())
            screen = own;
    }
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    move(placement(anchorRect, size(), available));
    show();
    setFocus(Qt::PopupFocusReason);
}

void Popover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
    close();
}
