#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

// Fills a shape's path, computed for the widget's size on every paint so it stays sharp at any
// scale.
class ShapeWidget : public QWidget {
    Q_OBJECT

public:
    using PathFunction = std::function<QPainterPath(const QRectF &)>;

    ShapeWidget(PathFunction path, const QColor &fill, QWidget *parent = nullptr);

    void setFill(const QColor &fill);
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PathFunction m_path;
    QColor m_fill;
};
