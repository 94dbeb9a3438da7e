#pragma once

#include "Tesmora/maps/MapCoordinate.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class AppSettings;
class FavouriteMapState;
class FavouritePlacePanel;
class FavouritePlacesMapViewRepresentable;
class QLabel;
class QLineEdit;
class QPushButton;
struct FavoritePlace;

// The favourite places map with what floats over it: a search bar along the top (a place name,
// geocoded, or "lat, lon") and, top right, the edit panel of the selected favourite or the
// new-place panel of the dropped pin. Edits the settings' list in place; each change is stored at
// once. The dropped pin, the search and the panels' texts last as long as the screen; the
// selection and the centre belong to the shared state.
class FavouritePlacesMapView : public QWidget {
    Q_OBJECT

public:
    FavouritePlacesMapView(AppSettings &settings, FavouriteMapState &state, QWidget *parent = nullptr);

    FavouritePlacesMapViewRepresentable *map() const { return m_map; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *searchButton() const { return m_searchButton; }
    QPushButton *clearSearchButton() const { return m_clearSearch; }
    FavouritePlacePanel *editPanel() const { return m_editPanel; }
    FavouritePlacePanel *newPlacePanel() const { return m_newPanel; }

    std::optional<MapCoordinate> tempCoordinate() const;
    bool isSearching() const { return m_isSearching; }
    bool isReverseGeocoding() const { return m_isReverseGeocoding; }

    // Runs the search of the field, as the Search button and Return do.
    void performSearch();

private:
    void setTempCoordinate(std::optional<MapCoordinate> coordinate);
    void tempCoordinateChanged();
    // Shows the panel the selection rule picks and fills it as it comes into view.
    void updatePanels();
    void updateButtons();
    void setSearching(bool searching);
    void applySearchResult(const MapCoordinate &at, const QString &name);
    const FavoritePlace *selectedPlace() const;

    void saveExistingChanges(const QUuid &placeId);
    void deletePlace(const QUuid &placeId);
    void addNewPlace();
    void reverseGeocode(const MapCoordinate &coordinate);

    AppSettings &m_settings;
    FavouriteMapState &m_state;
    FavouritePlacesMapViewRepresentable *m_map = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_clearSearch = nullptr;
    QPushButton *m_searchButton = nullptr;
    FavouritePlacePanel *m_editPanel = nullptr;
    FavouritePlacePanel *m_newPanel = nullptr;

    bool m_isSearching = false;
    bool m_isReverseGeocoding = false;
    // The favourite the edit panel was last filled for while shown; none while hidden.
    std::optional<QUuid> m_editShownFor;
    bool m_newShown = false;
};
