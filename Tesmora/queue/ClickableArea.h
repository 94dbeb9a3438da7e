#pragma once

#include <QWidget>

// A plain widget whose whole rectangle, the gaps between its children included, takes a click:
// the cards' header rows.
class ClickableArea : public QWidget {
    Q_OBJECT

public:
    explicit ClickableArea(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
