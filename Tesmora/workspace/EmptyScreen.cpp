/*
 * Shows one bold title at the top of an otherwise blank widget; the label itself holds the title,
 * and the getter reads it back from there.
 */
#include "Tesmora/workspace/EmptyScreen.h"

#include "Tesmora/style/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

EmptyScreen::EmptyScreen(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Typography::font(Typography::kTitle, QFont::Bold));
    m_title->setProperty("textRole", QStringLiteral("primary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(m_title);
    // Takes the spare height, which keeps the title at the top.
    layout->addStretch(1);
}

QString EmptyScreen::title() const
{
    return m_title->text();
}
