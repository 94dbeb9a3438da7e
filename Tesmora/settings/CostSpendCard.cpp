/*
 * Shows the running total of API spend from AppSettings and offers a button to reset it. The label
 * is filled once at construction and again on each change signal. The button only emits
 * resetRequested; the total changes on screen when whoever handles that changes the setting.
 */
#include "Tesmora/settings/CostSpendCard.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CostSpendCard::CostSpendCard(AppSettings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("banknote.fill"), QStringLiteral("AI Cost & Spend Tracker"), parent)
{
    auto *row = new QHBoxLayout;
    column()->addWidget(group(row, 24));
    auto *figure = new QVBoxLayout;
    row->addWidget(group(figure, 4));
    figure->addWidget(caption(QStringLiteral("Cumulative API Spend")));
    m_spend = tinted({}, Typography::font(28, QFont::Bold), Color::cyan());
    m_spend->setObjectName(QStringLiteral("spendText"));
    figure->addWidget(m_spend);
    row->addStretch(1);
    m_reset = button(QStringLiteral("Reset Spend..."), true);
    m_reset->setIcon(SymbolIcon::icon(QStringLiteral("trash"), Color::red()));
    connect(m_reset, &QPushButton::clicked, this, &CostSpendCard::resetRequested);
    row->addWidget(m_reset);
    column()->addWidget(note(QStringLiteral("Tracks real API cost calculated from Gemini's usageMetadata response. "
                                            "This is saved locally and can be reset at any time.")));

    // Holds the settings by reference, so they must outlive the card; the connection itself ends
    // with the card, its context object. The direct call below fills the label before any change
    // is signalled.
    const auto show = [this, &settings] { m_spend->setText(TextFormats::spend(settings.cumulativeSpend())); };
    connect(&settings, &AppSettings::cumulativeSpendChanged, this, show);
    show();
}
