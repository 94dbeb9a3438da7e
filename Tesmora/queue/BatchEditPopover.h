#pragma once

#include "Tesmora/presentation/Popover.h"

#include <QSet>
#include <QUuid>

class AppSettings;
class CoordinateFields;
class QDateEdit;
class QLabel;
class QPushButton;
class SegmentedControl;
class TesmoraManager;

// One date action and one location action for every selected row at once. Its first choice
// leaves a half unchanged; Apply hands the edit to the engine in one call for the ids it was
// opened with, whatever the selection becomes meanwhile; any other way of closing changes
// nothing. Place names are never touched.
class BatchEditPopover : public Popover {
    Q_OBJECT

public:
    // Action codes of the two pickers, in segment order.
    enum DateAction { keepDate = 0, setDate = 1, removeDate = 2 };
    enum LocationAction { keepLocation = 0, setCoordinates = 1, removeLocation = 2 };

    BatchEditPopover(QWidget *anchor, TesmoraManager &manager, AppSettings &settings, QSet<QUuid> ids);

    // Opens the popover for `ids` beside `anchor`.
    static BatchEditPopover *open(QWidget *anchor, TesmoraManager &manager, AppSettings &settings, QSet<QUuid> ids);

    const QSet<QUuid> &ids() const { return m_ids; }
    int dateAction() const;
    int locationAction() const;

    // Hands the edit to the engine and closes; stays open, the bad fields marked, when the
    // coordinates to set are not coordinates.
    bool apply();

    QLabel *titleLabel() const { return m_title; }
    QWidget *dateSection() const { return m_dateSection; }
    QWidget *locationSection() const { return m_locationSection; }
    SegmentedControl *dateActionPicker() const { return m_datePicker; }
    SegmentedControl *locationActionPicker() const { return m_locationPicker; }
    QDateEdit *dayPicker() const { return m_day; }
    CoordinateFields *coordinateFields() const { return m_coordinates; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *applyButton() const { return m_apply; }

private:
    void showMode();
    void showChoices();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    const QSet<QUuid> m_ids;

    QLabel *m_title = nullptr;
    QWidget *m_dateSection = nullptr;
    SegmentedControl *m_datePicker = nullptr;
    QWidget *m_dayHolder = nullptr;
    QDateEdit *m_day = nullptr;
    QWidget *m_locationSection = nullptr;
    SegmentedControl *m_locationPicker = nullptr;
    QWidget *m_coordinatesHolder = nullptr;
    CoordinateFields *m_coordinates = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_apply = nullptr;
};
