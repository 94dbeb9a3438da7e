/*
 * Builds the common card frame and the small widgets that go in it. The constructor makes the
 * column and heading that derived cards then extend through column() and heading(). The helpers
 * are static and return widgets without a parent, so the caller must add each one to a layout or
 * otherwise give it an owner.
 */
#include "Tesmora/settings/SettingsCard.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/CardHoverModifier.h"
#include "Tesmora/style/Typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SettingsCard::SettingsCard(const QString &symbolName, const QString &title, QWidget *parent)
    : SettingsCard(symbolName, Color::cyan(), title, parent)
{
}

SettingsCard::SettingsCard(const QString &symbolName, const QColor &symbolColor, const QString &title, QWidget *parent)
    : GlassCard(parent)
{
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(16);

    m_heading = new QHBoxLayout;
    m_heading->setSpacing(8);
    m_heading->addWidget(symbol(symbolName, symbolColor, int(Typography::kTitle3 + 3)));
    m_title = text(title, Typography::font(Typography::kHeadline, QFont::Bold), false);
    m_heading->addWidget(m_title);
    // Controls that a card adds to the heading later come after this stretch, which pushes them to
    // the far end of the row.
    m_heading->addStretch(1);
    m_column->addLayout(m_heading);
    m_column->addWidget(divider());

    setContent(content);
    glassCardHoverEffect(this);
}

QString SettingsCard::title() const
{
    return m_title->text();
}

QLabel *SettingsCard::text(const QString &text, const QFont &font, bool secondary)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setProperty("textRole", secondary ? QStringLiteral("secondary") : QStringLiteral("primary"));
    return label;
}

QLabel *SettingsCard::tinted(const QString &text, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // The palette is copied, changed and set back, so just the text colour differs. Unlike text(),
    // this sets no textRole property; the colour is carried by the label itself.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel *SettingsCard::caption(const QString &text)
{
    // The class name is needed because the parameter called text hides the function.
    return SettingsCard::text(text, Typography::font(Typography::kCaption, QFont::DemiBold), true);
}

QLabel *SettingsCard::note(const QString &text, qreal size)
{
    QLabel *label = SettingsCard::text(text, Typography::font(size), true);
    label->setWordWrap(true);
    return label;
}

QLabel *SettingsCard::symbol(const QString &symbolName, const QColor &color, int size)
{
    return Widgets::symbol(symbolName, color, size);
}

QFrame *SettingsCard::divider()
{
    auto *line = new QFrame;
    line->setProperty("role", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

QPushButton *SettingsCard::button(const QString &text, bool red)
{
    auto *button = new QPushButton(text);
    if (red)
        button->setProperty("tint", QStringLiteral("red"));
    return button;
}

QPushButton *SettingsCard::plainButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setProperty("plain", true);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The new widget takes ownership of the layout, so pass one that has no parent yet. Callers can
// keep filling the layout afterwards, but margins set before this call are reset to 0.
QWidget *SettingsCard::group(QBoxLayout *layout, int spacing)
{
    auto *holder = new QWidget;
    holder->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return holder;
}
