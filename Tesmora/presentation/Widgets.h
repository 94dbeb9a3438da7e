#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

// The small pieces the screens are built from, so that every screen's texts are plain, its
// colours named, and its buttons tinted the same way.
namespace Widgets {

// A plain-text label (outside texts never become rich text).
QLabel *label(const QString &text, const QFont &font, const QColor &color);
// A label showing the symbol `logicalSize` pixels square in `color`.
QLabel *symbol(const QString &symbolName, const QColor &color, int logicalSize);
// A hairline: a horizontal divider, or a vertical one `length` pixels high.
QFrame *divider(double whiteOpacity, Qt::Orientation orientation = Qt::Horizontal, int length = 0);

// A bordered button with a symbol before its text.
QPushButton *button(const QString &symbolName, const QString &text, bool small = false);
// The prominent bordered style: filled with `tint`, white text and symbol.
QPushButton *prominentButton(const QString &symbolName, const QString &text, const QColor &tint, bool small = false);
// A button without bezel showing only a symbol.
QPushButton *symbolButton(const QString &symbolName, const QColor &color, int logicalSize);
// A check box whose indicator shows on the dark background (Fusion's would be a black square).
QCheckBox *checkBox(const QString &text, const QFont &font);
// A switch-style toggle (track and knob), a check box underneath.
QCheckBox *switchToggle(const QString &text, const QFont &font);
// Shows `color` as the text colour of `label`.
void setTextColor(QLabel *label, const QColor &color);
// A tooltip that shows `text` as it stands: Qt would take a text that looks like markup (a file
// name with "<b>", an error page's HTML) as rich text.
QString plainToolTip(const QString &text);

} // namespace Widgets
