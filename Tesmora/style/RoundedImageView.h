#pragma once

#include <QSvgRenderer>
#include <QWidget>

// An SVG image scaled to fit the widget and clipped to a rounded square with continuous corners,
// drawn from the vector file at every paint so it is sharp at any pixel ratio.
class RoundedImageView : public QWidget {
    Q_OBJECT

public:
    RoundedImageView(const QString &svgPath, qreal cornerRadius, QWidget *parent = nullptr);

    bool isValid() const { return m_renderer.isValid(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer m_renderer;
    qreal m_cornerRadius;
};
