/*
 * Supplies the labels, pickers and button row of the edit forms, and the conversions between what
 * their pickers show and what an edit stores. Widgets created here with `new` start without a
 * parent, so the caller has to put them into a layout or own them otherwise.
 */
#include "Tesmora/queue/EditPopoverParts.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace EditPopoverParts {

QLabel *title(const QString &text)
{
    return Widgets::label(text, Typography::font(Typography::kHeadline, QFont::Bold), Color::white());
}

QLabel *sectionHeading(const QString &text)
{
    return Widgets::label(text, Typography::font(Typography::kSubheadline, QFont::DemiBold), Color::white());
}

SegmentedControl *actionPicker(const QStringList &segments, int current)
{
    auto *picker = new SegmentedControl;
    for (const QString &segment : segments)
        picker->addSegment(segment);
    // Small segments, so three fit in the popover's width with their whole text.
    picker->setStyleSheet(QStringLiteral("QPushButton[segment] { padding: 3px 2px; }"));
    // The fonts and the selection are set once all segments exist.
    for (int i = 0; i < picker->count(); ++i)
        picker->segment(i)->setFont(Typography::font(Typography::kCaption));
    picker->setCurrentIndex(current);
    return picker;
}

QDateEdit *dayPicker(const QDate &day)
{
    auto *picker = new QDateEdit(day);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setCalendarPopup(true);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return picker;
}

QWidget *indented(QWidget *widget, int left, int top)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, 0, 0);
    // Makes `widget` a child of the holder, so hiding or deleting the holder takes it along.
    layout->addWidget(widget);
    return holder;
}

QDate dayOf(const QDateTime &instant)
{
    // 00:30 on the 2nd at UTC+2 is 22:30 UTC on the 1st, so the result is the 1st.
    return instant.toUTC().date();
}

QDateTime midnightUtc(const QDate &day)
{
    // dayOf() undoes this exactly for a valid day.
    return QDateTime(day, QTime(0, 0), Qt::UTC);
}

Choices choices(ProcessingMode mode, int dateAction, int locationAction, int saveCode, int removeCode)
{
    const bool dates = coversDate(mode);
    const bool locations = coversLocation(mode);
    // "Keep Original" sets neither flag of its half, just like a half outside the mode.
    return { dates && dateAction == saveCode, dates && dateAction == removeCode,
        locations && locationAction == saveCode, locations && locationAction == removeCode };
}

ButtonRow buttonRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *cancel = Widgets::button(QString(), QStringLiteral("Cancel"));
    auto *apply = Widgets::prominentButton(QString(), QStringLiteral("Apply"), Color::cyan());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    apply->setObjectName(QStringLiteral("applyButton"));
    layout->addWidget(cancel);
    layout->addStretch();
    layout->addWidget(apply);
    // Both buttons are children of `row` by now and are deleted with it.
    return { row, cancel, apply };
}

} // namespace EditPopoverParts
