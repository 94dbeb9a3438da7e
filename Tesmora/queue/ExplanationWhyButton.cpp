/*
 * Builds a badge whose click shows an explanation in a popover created on demand. setExplanation
 * only stores the two texts, and showPopover reads them while it builds the popover, so a later
 * change appears at the next opening. The constructor with texts delegates to the plain one, which
 * keeps the styling and the click connection in one place.
 */
#include "Tesmora/queue/ExplanationWhyButton.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Popover.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

ExplanationWhyButton::ExplanationWhyButton(QWidget *parent)
    : RowButton(parent)
{
    setLabel(QStringLiteral("Why?"));
    QFont font = Typography::font(8, QFont::DemiBold);
    setTextFont(font);
    setTextColor(Color::purple());
    setPadding(QMargins(5, 2, 5, 2));
    setBackground(Color::withOpacity(Color::purple(), 0.12), 3);
    setToolTip(QStringLiteral("Show AI reasoning"));
    connect(this, &QAbstractButton::clicked, this, &ExplanationWhyButton::showPopover);
}

ExplanationWhyButton::ExplanationWhyButton(const QString &title, const QString &explanation, QWidget *parent)
    : ExplanationWhyButton(parent)
{
    setExplanation(title, explanation);
}

void ExplanationWhyButton::setExplanation(const QString &title, const QString &explanation)
{
    m_title = title;
    m_explanation = explanation;
}

void ExplanationWhyButton::showPopover()
{
    // The QPointer turns null when the popover is destroyed, so the next click builds a fresh one;
    // until then further clicks leave the existing popover alone.
    if (m_popover)
        return;
    auto *popover = new Popover(this);
    popover->setObjectName(QStringLiteral("explanationPopover"));
    auto *column = new QVBoxLayout(popover);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(Widgets::label(m_title, Typography::font(Typography::kHeadline, QFont::Bold), Color::white()));
    column->addWidget(Widgets::divider(0.1));
    QLabel *text =
        Widgets::label(m_explanation, Typography::font(Typography::kCaption), Color::withOpacity(Color::white(), 0.8));
    text->setObjectName(QStringLiteral("explanationText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Narrow texts keep their width; long ones wrap at the popover's widest. The whole text is
    // shown, and scrolls only where the screen is shorter than it.
    const int natural = text->fontMetrics().horizontalAdvance(m_explanation) + 2;
    // Text 60 pixels wide gets the minimum of 120, text of 200 gets 202 with the 2 added above,
    // and text of 900 is held to 320 and wraps.
    const int width = std::clamp(natural, 120, kMaxWidth);
    auto *scroll = new PopoverScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    // The height of wrapped text depends on its width, so the width has to be settled first.
    scroll->setWantedSize({ width, text->heightForWidth(width) });
    column->addWidget(scroll);
    m_popover = popover;
    popover->popup();
}
