#pragma once

#include <QAbstractButton>
#include <QImage>

// A photo's thumbnail: the picture clipped to a rounded square, or the "photo" symbol while
// there is none. The whole square takes the click, which asks for the preview.
class ThumbnailButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        int side;
        qreal cornerRadius;
        int symbolSide;
        // A hairline around the square.
        bool outlined;
    };

    explicit ThumbnailButton(Look look, QWidget *parent = nullptr);
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }
    QSize sizeHint() const override { return { m_look.side, m_look.side }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QImage m_image;
};
