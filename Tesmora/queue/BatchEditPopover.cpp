/*
 * Edits dates and locations of a fixed set of items through two pickers, each with an editor that
 * shows only while its choice needs a value. Picking a segment updates the editors, and a change
 * of processing mode updates which sections show. Nothing reaches the manager until Apply, which
 * combines the mode and both picks, reads the coordinates if they are to be saved, makes one batch
 * call and closes.
 */
#include "Tesmora/queue/BatchEditPopover.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/CoordinateFields.h"
#include "Tesmora/queue/EditPopoverParts.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace EditPopoverParts;

BatchEditPopover::BatchEditPopover(QWidget *anchor, TesmoraManager &manager, AppSettings &settings, QSet<QUuid> ids)
    : Popover(anchor)
    , m_manager(manager)
    , m_settings(settings)
    , m_ids(std::move(ids))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(16);
    // The popover follows its layout's size hint, so it grows and shrinks as editors and sections
    // are shown or hidden.
    root->setSizeConstraint(QLayout::SetFixedSize);

    // Counts `m_ids`, since the parameter `ids` has been moved from by now.
    m_title = title(QStringLiteral("Batch Edit (%1 items)").arg(m_ids.size()));
    root->addWidget(m_title, 0, Qt::AlignHCenter);
    root->addWidget(Widgets::divider(0.1));

    // The elements of both sections are one stack, each 12 points from the next.
    auto *sections = new QWidget;
    sections->setFixedWidth(kBatchSectionsWidth);
    auto *sectionStack = new QVBoxLayout(sections);
    sectionStack->setContentsMargins(0, 0, 0, 0);
    sectionStack->setSpacing(0);

    m_dateSection = new QWidget;
    auto *dateStack = new QVBoxLayout(m_dateSection);
    // The outer stack has no spacing, so this bottom margin is the gap before the location
    // section; it goes away when the date section is hidden.
    dateStack->setContentsMargins(0, 0, 0, 12);
    dateStack->setSpacing(12);
    // The texts must stay in the order of DateAction, because the segment index is used as the
    // action code: index 1 is both "Set Date" and setDate.
    m_datePicker = actionPicker(
        { QStringLiteral("Do Not Change"), QStringLiteral("Set Date"), QStringLiteral("Remove Date") }, keepDate);
    m_day = EditPopoverParts::dayPicker(QDate::currentDate());
    // The holder, not the field, is what showChoices hides, so the room around the field goes with
    // it.
    m_dayHolder = indented(m_day, 0, 4);
    dateStack->addWidget(sectionHeading(QStringLiteral("Batch Date Action")));
    dateStack->addWidget(m_datePicker);
    dateStack->addWidget(m_dayHolder);
    dateStack->addWidget(Widgets::divider(0.05));

    m_locationSection = new QWidget;
    auto *locationStack = new QVBoxLayout(m_locationSection);
    locationStack->setContentsMargins(0, 0, 0, 0);
    locationStack->setSpacing(12);
    // The same rule holds here, with the order of LocationAction.
    m_locationPicker = actionPicker(
        { QStringLiteral("Do Not Change"), QStringLiteral("Set Coordinates"), QStringLiteral("Remove Location") },
        keepLocation);
    m_coordinates = new CoordinateFields;
    m_coordinatesHolder = indented(m_coordinates, 0, 4);
    locationStack->addWidget(sectionHeading(QStringLiteral("Batch Location Action")));
    locationStack->addWidget(m_locationPicker);
    locationStack->addWidget(m_coordinatesHolder);

    sectionStack->addWidget(m_dateSection);
    sectionStack->addWidget(m_locationSection);
    root->addWidget(sections, 0, Qt::AlignHCenter);
    root->addWidget(Widgets::divider(0.1));

    const ButtonRow buttons = buttonRow();
    m_cancel = buttons.cancel;
    m_apply = buttons.apply;
    root->addWidget(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_apply, &QPushButton::clicked, this, &BatchEditPopover::apply);

    connect(m_datePicker, &SegmentedControl::activated, this, &BatchEditPopover::showChoices);
    connect(m_locationPicker, &SegmentedControl::activated, this, &BatchEditPopover::showChoices);
    connect(&m_settings, &AppSettings::processingModeChanged, this, &BatchEditPopover::showMode);
    // The first state is set by hand, since the signals connected above report only later picks
    // and mode changes.
    showChoices();
    showMode();
}

BatchEditPopover *BatchEditPopover::open(
    QWidget *anchor, TesmoraManager &manager, AppSettings &settings, QSet<QUuid> ids)
{
    auto *popover = new BatchEditPopover(anchor, manager, settings, std::move(ids));
    popover->popup();
    return popover;
}

int BatchEditPopover::dateAction() const
{
    return m_datePicker->currentIndex();
}

int BatchEditPopover::locationAction() const
{
    return m_locationPicker->currentIndex();
}

void BatchEditPopover::showChoices()
{
    m_dayHolder->setVisible(dateAction() == setDate);
    m_coordinatesHolder->setVisible(locationAction() == setCoordinates);
}

// Only visibility changes: a hidden section's picker keeps its choice, which shows again once the
// mode covers that section.
void BatchEditPopover::showMode()
{
    const ProcessingMode mode = m_settings.processingMode();
    m_dateSection->setVisible(coversDate(mode));
    m_locationSection->setVisible(coversLocation(mode));
}

bool BatchEditPopover::apply()
{
    // One pair of codes serves both pickers, so LocationAction must keep the numbers of
    // DateAction: setCoordinates equals setDate (1) and removeLocation equals removeDate (2). The
    // mode is the one in force now, not the one at opening.
    const Choices chosen = choices(m_settings.processingMode(), dateAction(), locationAction(), setDate, removeDate);
    CoordinateFields::Reading coordinates;
    // Coordinates that will not be saved are not read, so a half-typed field cannot block a date
    // edit. Invalid ones return before the manager is called, so the date half is not applied
    // either.
    if (chosen.savesLocation) {
        coordinates = m_coordinates->read();
        if (!coordinates.valid)
            return false;
    }
    // Removal travels in its own flag; an empty date only means that none is being set.
    m_manager.batchUpdateMetadata(m_ids, chosen.savesDate ? std::optional(midnightUtc(m_day->date())) : std::nullopt,
        chosen.savesDate, chosen.removesDate, coordinates.latitude(), coordinates.longitude(), chosen.savesLocation,
        chosen.removesLocation);
    close();
    return true;
}
