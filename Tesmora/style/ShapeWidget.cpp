/*
 * Paints a path in one solid colour, asking the path function for it again with the widget's local
 * rectangle at each paint; mouse events pass through the widget.
 */
#include "Tesmora/style/ShapeWidget.h"

#include <QPainter>

ShapeWidget::ShapeWidget(PathFunction path, const QColor &fill, QWidget *parent)
    : QWidget(parent)
    , m_path(std::move(path))
    , m_fill(fill)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(m_path(QRectF(rect())), m_fill);
}
