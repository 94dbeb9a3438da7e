#pragma once

#include "Tesmora/settings/SettingsCard.h"

class AppSettings;
class QLabel;

// The cumulative AI spend in US dollars, following every change, and the button that asks to
// reset it; the screen confirms and resets.
class CostSpendCard : public SettingsCard {
    Q_OBJECT

public:
    explicit CostSpendCard(AppSettings &settings, QWidget *parent = nullptr);

    QLabel *spendText() const { return m_spend; }
    QPushButton *resetButton() const { return m_reset; }

Q_SIGNALS:
    void resetRequested();

private:
    QLabel *m_spend = nullptr;
    QPushButton *m_reset = nullptr;
};
