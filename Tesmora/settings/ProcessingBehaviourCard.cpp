/*
 * Ties two checkboxes to two settings through SettingsBinding and puts an explanation under each.
 * The card only edits the switches; the filling of dates and coordinates that they describe is not
 * done here.
 */
#include "Tesmora/settings/ProcessingBehaviourCard.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

// The settings are used only while the bindings are made, so the card keeps no reference of its
// own. Each binding needs the getter, setter and change signal of the same setting; mixing the two
// sets would let one box change what the other shows.
ProcessingBehaviourCard::ProcessingBehaviourCard(AppSettings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("calendar.day.timeline.leading"), QStringLiteral("Processing Behaviour"), parent)
{
    auto *switches = new QVBoxLayout;
    column()->addWidget(group(switches, 8));
    m_dates = new QCheckBox(QStringLiteral("Extrapolate dates forward for unknown dates"));
    m_dates->setFont(Typography::font(Typography::kBody));
    SettingsBinding::checkable(m_dates, settings, &AppSettings::extrapolateDates, &AppSettings::setExtrapolateDates,
        &AppSettings::extrapolateDatesChanged);
    switches->addWidget(m_dates);
    switches->addWidget(note(QStringLiteral(
        "When enabled, images without a detected date will inherit the last known date from the previous image in "
        "the sorted list. You can re-apply this at any time from the Process view.")));
    m_coordinates = new QCheckBox(QStringLiteral("Extrapolate coordinates forward for unknown locations"));
    m_coordinates->setFont(Typography::font(Typography::kBody));
    SettingsBinding::checkable(m_coordinates, settings, &AppSettings::extrapolateCoordinates,
        &AppSettings::setExtrapolateCoordinates, &AppSettings::extrapolateCoordinatesChanged);
    switches->addWidget(m_coordinates);
    switches->addWidget(note(QStringLiteral(
        "When enabled, images without a detected location will inherit the last known coordinates and place name "
        "from the previous image. You can re-apply this at any time from the Process view.")));
}
