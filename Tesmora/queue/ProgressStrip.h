#pragma once

#include <QWidget>

class QVariantAnimation;

// The busy screen's progress strip: a faint track the full width and, over it from the leading
// edge, a bar from indigo to cyan as wide as the fraction done. A new fraction moves the bar
// there without overshoot.
class ProgressStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 4;

    explicit ProgressStrip(QWidget *parent = nullptr);

    // The fraction done, 0 to 1 (values beyond are held to the range).
    double progress() const { return m_target; }
    void setProgress(double fraction);
    // The fraction the bar shows now, which trails `progress()` while it moves.
    double shownProgress() const { return m_shown; }
    int barWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showFraction(double fraction);

    double m_target = 0;
    double m_shown = 0;
    QVariantAnimation *m_animation;
};
