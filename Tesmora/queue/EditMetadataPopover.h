#pragma once

#include "Tesmora/model/ImageItem.h"
#include "Tesmora/presentation/Popover.h"

#include <QFuture>
#include <QString>
#include <QUuid>

class ActivitySpinner;
class AppSettings;
class CoordinateFields;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class SegmentedControl;
class TesmoraManager;

// The hand correction of one queued image: what happens to the file's date and position (save
// a corrected value, keep the file's own, remove it), the place with a look-up, favourites and
// coordinates, and the image's hint for the AI. Nothing reaches the engine before Apply, which
// hands the whole edit over in one call and then stores the hint; any other way of closing
// changes nothing. The choices start from a copy of the item made when it opens.
class EditMetadataPopover : public Popover {
    Q_OBJECT

public:
    // Action codes of the two pickers, in segment order.
    enum DateAction { saveDate = 0, keepOriginalDate = 1, removeDate = 2 };
    enum LocationAction { saveCoords = 0, keepOriginalLocation = 1, removeLocation = 2 };

    EditMetadataPopover(QWidget *anchor, TesmoraManager &manager, AppSettings &settings, const ImageItem &item);

    // Opens the popover for the queued item `id` beside `anchor`; nothing when it is not queued.
    static EditMetadataPopover *open(QWidget *anchor, TesmoraManager &manager, AppSettings &settings, const QUuid &id);

    QUuid itemId() const { return m_item.id(); }
    int dateAction() const;
    int locationAction() const;
    bool isGeocoding() const { return m_geocoding; }
    const QString &geocodedPlace() const { return m_geocodedPlace; }

    // Hands the edit to the engine and closes; stays open, the bad fields marked, when the
    // coordinates to save are not coordinates.
    bool apply();
    // Starts the look-up of the place as typed, off the GUI thread.
    void lookUp();
    // The latest look-up; finished once its answer has been taken or dropped on the GUI thread.
    QFuture<void> lookUpFinished() const { return m_lookUpFinished; }

    QLabel *fileNameLabel() const { return m_fileName; }
    QWidget *dateSection() const { return m_dateSection; }
    QWidget *locationSection() const { return m_locationSection; }
    SegmentedControl *dateActionPicker() const { return m_datePicker; }
    SegmentedControl *locationActionPicker() const { return m_locationPicker; }
    QDateEdit *dayPicker() const { return m_day; }
    QWidget *locationDetails() const { return m_details; }
    QLineEdit *placeField() const { return m_place; }
    QPushButton *lookUpButton() const { return m_lookUp; }
    ActivitySpinner *lookUpSpinner() const { return m_spinner; }
    QToolButton *favouritesButton() const { return m_favourites; }
    QMenu *favouritesMenu() const { return m_favouritesMenu; }
    CoordinateFields *coordinateFields() const { return m_coordinates; }
    QLabel *resolvedLabel() const { return m_resolved; }
    QPushButton *mapButton() const { return m_map; }
    QLineEdit *hintField() const { return m_hint; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *applyButton() const { return m_apply; }

Q_SIGNALS:
    // "Open Map Pin Editor": the popover has closed, nothing applied; the pin editor is wanted.
    void openMapRequested(const QUuid &id);

private:
    QWidget *buildDateSection();
    QWidget *buildLocationSection();
    QWidget *buildLocationDetails();
    QWidget *buildHintSection();
    void showChoices();
    void showMode();
    void showFavourites();
    void chooseFavourite(int index);
    void setGeocodedPlace(const QString &name);
    void setGeocoding(bool running);
    void abandonLookUp();
    void updateLookUpButton();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    const ImageItem m_item;
    QString m_geocodedPlace;
    bool m_geocoding = false;
    // Raised by every look-up and every change of the place, so only the answer for the text
    // still being asked about is taken.
    quint64 m_lookUpGeneration = 0;
    QFuture<void> m_lookUpFinished;

    QLabel *m_fileName = nullptr;
    QWidget *m_dateSection = nullptr;
    QWidget *m_dateDivider = nullptr;
    SegmentedControl *m_datePicker = nullptr;
    QWidget *m_dayHolder = nullptr;
    QDateEdit *m_day = nullptr;
    QWidget *m_locationSection = nullptr;
    QWidget *m_locationDivider = nullptr;
    SegmentedControl *m_locationPicker = nullptr;
    QWidget *m_detailsHolder = nullptr;
    QWidget *m_details = nullptr;
    QLineEdit *m_place = nullptr;
    QPushButton *m_lookUp = nullptr;
    ActivitySpinner *m_spinner = nullptr;
    QToolButton *m_favourites = nullptr;
    QMenu *m_favouritesMenu = nullptr;
    CoordinateFields *m_coordinates = nullptr;
    QLabel *m_resolved = nullptr;
    QPushButton *m_map = nullptr;
    QLineEdit *m_hint = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_apply = nullptr;
};
