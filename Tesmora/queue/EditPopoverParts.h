#pragma once

#include "Tesmora/model/ProcessingMode.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QDateEdit;
class QLabel;
class QPushButton;
class QWidget;
class SegmentedControl;

// What the two edit popovers are built from alike.
namespace EditPopoverParts {

// Caption2, the smallest text style, for the favourites menu and the resolved name.
constexpr qreal kCaption2 = 9;
// Width of the single edit's sections; the batch edit's are narrower.
constexpr int kEditSectionsWidth = 280;
constexpr int kBatchSectionsWidth = 260;

QLabel *title(const QString &text);
QLabel *sectionHeading(const QString &text);
// The segments in code order, `current` selected.
SegmentedControl *actionPicker(const QStringList &segments, int current);
// A calendar-day picker; no time, no time zone.
QDateEdit *dayPicker(const QDate &day);
// `widget` with `left` and `top` points of margin.
QWidget *indented(QWidget *widget, int left, int top);

// The day a picker shows for a stored date: its UTC day, the day the engine stores and writes.
QDate dayOf(const QDateTime &instant);
// The stored date for a picked day: midnight UTC of it, so the day picked is the day stored in
// every time zone.
QDateTime midnightUtc(const QDate &day);

// The two pickers' codes as Apply takes them: a half the mode hides chooses nothing.
struct Choices {
    bool savesDate = false;
    bool removesDate = false;
    bool savesLocation = false;
    bool removesLocation = false;
};
Choices choices(ProcessingMode mode, int dateAction, int locationAction, int saveCode, int removeCode);

struct ButtonRow {
    QWidget *row;
    QPushButton *cancel;
    QPushButton *apply;
};
// "Cancel", a spacer, "Apply" in cyan; neither is ever disabled.
ButtonRow buttonRow();

} // namespace EditPopoverParts
