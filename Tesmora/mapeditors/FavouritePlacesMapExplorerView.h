#pragma once

#include "Tesmora/presentation/Sheet.h"

class AppSettings;
class FavouriteMapState;
class FavouritePlacesMapView;
class QPushButton;

// The sheet the favourite places map opens in, 850 × 620 points: a title, a one-line hint and
// "Done" over the map screen. It keeps nothing of its own: the selection and the centre live in
// the shared state, so they are there again at the next opening.
class FavouritePlacesMapExplorerView : public Sheet {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 850;
    static constexpr int sheetHeight = 620;

    FavouritePlacesMapExplorerView(AppSettings &settings, FavouriteMapState &state, QWidget *parent);

    FavouritePlacesMapView *mapScreen() const { return m_screen; }
    QPushButton *doneButton() const { return m_done; }

private:
    FavouritePlacesMapView *m_screen = nullptr;
    QPushButton *m_done = nullptr;
};
