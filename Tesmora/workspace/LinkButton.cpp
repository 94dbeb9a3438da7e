/*
 * Wraps child widgets in a button that opens its URL on a click. The children sit in a row layout
 * without margins, which also supplies the size hints, and the button itself paints only a focus
 * frame.
 */
#include "Tesmora/workspace/LinkButton.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>

LinkButton::LinkButton(const QUrl &url, QWidget *parent)
    : QAbstractButton(parent)
    , m_url(url)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the link, but a click alone gives it no focus and so draws no frame.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_url); });
}

void LinkButton::addWidget(QWidget *widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(widget);
}

QSize LinkButton::sizeHint() const
{
    return m_layout->sizeHint();
}

QSize LinkButton::minimumSizeHint() const
{
    return m_layout->minimumSize();
}

void LinkButton::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
