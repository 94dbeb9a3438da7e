#pragma once

#include "Tesmora/settings/SettingsCard.h"

#include <QUuid>

#include <optional>

class AppSettings;
class FavouriteMapState;
class QLineEdit;
class QVBoxLayout;
struct FavoritePlace;

// The favourite places in their stored order: each row shows its name and coordinates with
// buttons to show it on the map, move it up or down, edit it in place and delete it; the header
// sorts the list by name; a form adds a place. Every change is one change of the settings' list,
// stored at once. The explorer is asked for (`explorerRequested`); the screen opens it.
class FavouritePlacesCard : public SettingsCard {
    Q_OBJECT

public:
    FavouritePlacesCard(AppSettings &settings, FavouriteMapState &mapState, QWidget *parent = nullptr);

    QPushButton *sortButton() const { return m_sort; }
    QPushButton *explorerButton() const { return m_explorer; }
    QLineEdit *newNameField() const { return m_newName; }
    QLineEdit *newLatitudeField() const { return m_newLatitude; }
    QLineEdit *newLongitudeField() const { return m_newLongitude; }
    QPushButton *addButton() const { return m_add; }
    QLabel *emptyText() const { return m_empty; }

    // The rows as shown, in list order; a row's controls are named "showOnMap", "moveUp",
    // "moveDown", "edit", "delete", or in edit mode "editName", "editLatitude",
    // "editLongitude", "cancel", "save".
    QList<QWidget *> rows() const { return m_rows; }
    std::optional<QUuid> editingPlaceId() const { return m_editingPlaceId; }

Q_SIGNALS:
    void explorerRequested();

private:
    void rebuildRows();
    QWidget *displayRow(const FavoritePlace &place, qsizetype position, qsizetype count);
    QWidget *editRow(const FavoritePlace &place);
    void updateAddButton();

    void sortByName();
    void showOnMap(const FavoritePlace &place);
    void move(const QUuid &id, int by);
    void editPlace(const FavoritePlace &place);
    void saveChanges(const QUuid &id);
    void deletePlace(const QUuid &id);
    void addPlace();

    AppSettings &m_settings;
    FavouriteMapState &m_mapState;
    QPushButton *m_sort = nullptr;
    QPushButton *m_explorer = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_rows;
    QLineEdit *m_newName = nullptr;
    QLineEdit *m_newLatitude = nullptr;
    QLineEdit *m_newLongitude = nullptr;
    QPushButton *m_add = nullptr;

    // The edit row's texts live here, so a redrawn list keeps what was typed.
    std::optional<QUuid> m_editingPlaceId;
    QString m_editingName;
    QString m_editingLatitude;
    QString m_editingLongitude;
};
