/*
 * Builds the control from checkable buttons in an exclusive group. A button's id in the group is
 * its index in `m_segments`, so group ids serve directly as segment indexes.
 */
#include "Tesmora/presentation/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // `idClicked` comes from clicks only, not from `setChecked`, which keeps `setCurrentIndex`
    // silent.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
}

void SegmentedControl::addSegment(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    m_group->addButton(button, int(m_segments.size()));
    m_segments.append(button);
    layout()->addWidget(button);
    // The segment that was last until now becomes a middle one, so all are marked again.
    markEnds();
}

int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index without a button, such as -1, clears the selection instead.
    if (QAbstractButton *button = m_group->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; none is shown by lifting the rule briefly.
    m_group->setExclusive(false);
    for (QPushButton *segment : m_segments)
        segment->setChecked(false);
    m_group->setExclusive(true);
}

void SegmentedControl::markEnds()
{
    // The style sheet rounds the outer corners only.
    for (int i = 0; i < m_segments.size(); ++i) {
        const bool first = i == 0;
        const bool last = i == m_segments.size() - 1;
        m_segments[i]->setProperty("segment",
            first && last ? QStringLiteral("only")
                : first   ? QStringLiteral("first")
                : last    ? QStringLiteral("last")
                          : QStringLiteral("middle"));
        // A style sheet does not reevaluate its property selectors when a property changes;
        // polishing again applies the new "segment" value.
        m_segments[i]->style()->unpolish(m_segments[i]);
        m_segments[i]->style()->polish(m_segments[i]);
    }
}
