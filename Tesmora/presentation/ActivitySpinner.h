#pragma once

#include <QWidget>

class QVariantAnimation;

// A small indeterminate activity indicator: an arc turning once a second while shown. Without
// animations (tests) it holds still.
class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    explicit ActivitySpinner(int size = 16, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_angle = 0;
    QVariantAnimation *m_turn;
};
