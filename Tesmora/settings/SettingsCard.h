#pragma once

#include "Tesmora/style/GlassCard.h"

#include <QColor>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The frame every card of the settings screen shares: a glass card with the hover outline, and
// inside it one column (20-point margin, rows 16 points apart) that starts with the card's icon
// and title. The helpers make the texts and controls the cards have in common.
class SettingsCard : public GlassCard {
    Q_OBJECT

public:
    SettingsCard(const QString &symbolName, const QString &title, QWidget *parent = nullptr);
    SettingsCard(const QString &symbolName, const QColor &symbolColor, const QString &title, QWidget *parent = nullptr);

    QString title() const;
    // The card's column, below the heading.
    QVBoxLayout *column() const { return m_column; }
    // The heading row, after its flexible space: a card's own header controls go at its end.
    QHBoxLayout *heading() const { return m_heading; }

    // A text shown as it stands (never rich text) in `font`, in the primary or secondary colour.
    static QLabel *text(const QString &text, const QFont &font, bool secondary);
    static QLabel *tinted(const QString &text, const QFont &font, const QColor &color);
    // A group's small heading: caption size, semibold, secondary.
    static QLabel *caption(const QString &text);
    // An explanation under a control: `size` points, secondary, wrapped.
    static QLabel *note(const QString &text, qreal size = 10);
    // A symbol drawn `size` points square in `color`.
    static QLabel *symbol(const QString &symbolName, const QColor &color, int size);
    // The hairline between a card's groups.
    static QFrame *divider();
    // A bordered button; tinted red when `red`.
    static QPushButton *button(const QString &text, bool red = false);
    // A button without a bezel, cyan.
    static QPushButton *plainButton(const QString &text);
    // A column or row of `spacing` with no margins, inside a plain widget.
    static QWidget *group(QBoxLayout *layout, int spacing);

private:
    QVBoxLayout *m_column;
    QHBoxLayout *m_heading;
    QLabel *m_title;
};
