#pragma once

#include "Tesmora/settings/SettingsCard.h"

class AppSettings;
class QCheckBox;

// The two forward-fill switches: at the end of a run, images without a date or a position take
// the last known one of the image before them.
class ProcessingBehaviourCard : public SettingsCard {
    Q_OBJECT

public:
    explicit ProcessingBehaviourCard(AppSettings &settings, QWidget *parent = nullptr);

    QCheckBox *datesSwitch() const { return m_dates; }
    QCheckBox *coordinatesSwitch() const { return m_coordinates; }

private:
    QCheckBox *m_dates = nullptr;
    QCheckBox *m_coordinates = nullptr;
};
