#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QPushButton;

// A row of joined segments of which exactly one is selected. Like a combo box, it reports only
// the user's choices (`activated`); `setCurrentIndex` from code is silent.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    void addSegment(const QString &text);
    int count() const { return int(m_segments.size()); }
    QPushButton *segment(int index) const { return m_segments.value(index); }

    // -1 when none is selected.
    int currentIndex() const;
    void setCurrentIndex(int index);

Q_SIGNALS:
    // The user selected the segment at `index` (also when it was already selected).
    void activated(int index);

private:
    void markEnds();

    QButtonGroup *m_group;
    QList<QPushButton *> m_segments;
};
