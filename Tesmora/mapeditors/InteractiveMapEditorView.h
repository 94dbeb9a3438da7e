#pragma once

#include "Tesmora/maps/MapCoordinate.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/presentation/Sheet.h"
#include "Tesmora/presentation/ThumbnailButton.h"

#include <QImage>
#include <QUuid>

#include <optional>

class ActivitySpinner;
class AppSettings;
class MapEditorViewRepresentable;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class TesmoraManager;
class ThumbnailLoader;

// The pin editor of one queued image: search a place or type "lat, lon", double-click the map or
// drag the pin, see the place named by a reverse look-up, keep the pin as a favourite, and save
// the position into the item or remove the item's location. Nothing reaches the item but Save and
// Remove, which edit its location half only: its date (text, certainty, explanation, switches)
// and the cached result's date stay as they are, whatever the sheet's copy says. Look-ups run off
// the GUI thread; an answer is applied only while it still fits (the pin where it was asked for,
// the search text unchanged), so a late answer never overrides a newer choice.
class InteractiveMapEditorView : public Sheet {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 750;
    static constexpr int sheetHeight = 550;
    // Favourites closer than this in both values are the pin's.
    static constexpr double favoriteMatchTolerance = 1e-6;

    // Built for a copy of `item`; the sheet is deleted once closed.
    InteractiveMapEditorView(
        const ImageItem &item, TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);

    // Opens the editor for the queued item `id` over `parent`'s window and returns it at once;
    // nothing when no queued item has that id.
    static InteractiveMapEditorView *open(
        QWidget *parent, TesmoraManager &manager, AppSettings &settings, const QUuid &id);
    using Sheet::open;

    const ImageItem &item() const { return m_item; }
    std::optional<MapCoordinate> coordinate() const { return m_coordinate; }
    const QString &resolvedPlaceName() const { return m_resolvedPlaceName; }
    bool isSearching() const { return m_searchesRunning > 0; }
    bool isReverseGeocoding() const { return m_isReverseGeocoding; }
    // Reverse look-ups asked for and not answered yet, stale ones included.
    int reverseLookupsRunning() const { return m_reverseLookupsRunning; }
    bool isFavorite() const;

    // What the user does, for the buttons and for tests.
    void performSearch();
    void toggleFavorite();
    void saveLocation();
    void removeLocation();
    void copyCoordinates(const MapCoordinate &coordinate);
    void copyPlaceName();

    MapEditorViewRepresentable *mapEditor() const { return m_map; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *searchButton() const { return m_searchButton; }
    QLabel *fileNameLabel() const { return m_fileNameLabel; }
    QLabel *hintLabel() const { return m_hintLabel; }
    QLabel *coordinateLabel() const { return m_coordinateLabel; }
    QLabel *noLocationLabel() const { return m_noLocationLabel; }
    QLabel *placeLabel() const { return m_placeLabel; }
    QLabel *resolvingLabel() const { return m_resolvingLabel; }
    ThumbnailButton *thumbnailView() const { return m_thumbnailView; }
    QPushButton *favoriteButton() const { return m_favoriteButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }

Q_SIGNALS:
    // A click on the thumbnail: the owner shows the zoomable preview anchored to `thumbnailView()`.
    void previewRequested(const QUrl &fileURL);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildMapArea();
    QWidget *buildBottomPanel();
    QWidget *buildThumbnail();

    // `name`, the name a search hit comes with, names the new position until its reverse look-up
    // answers; a hit at the pin's own position starts no look-up, so its name stays. Without a
    // name a move clears the old one and a position the pin already has keeps it.
    void setCoordinate(
        std::optional<MapCoordinate> coordinate, bool recentre, const std::optional<QString> &name = std::nullopt);
    void pinMoved(const QString &name);
    void reverseGeocode(const MapCoordinate &position);
    void refresh();
    void refreshFavorite();
    void showContextMenu(QWidget *label, QMenu *menu);

    ImageItem m_item;
    TesmoraManager &m_manager;
    AppSettings &m_settings;

    std::optional<MapCoordinate> m_coordinate;
    QString m_resolvedPlaceName;
    int m_searchesRunning = 0;
    bool m_isReverseGeocoding = false;
    int m_reverseLookupsRunning = 0;
    bool m_appeared = false;
    QImage m_thumbnail;

    MapEditorViewRepresentable *m_map = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_searchButton = nullptr;
    QLabel *m_fileNameLabel = nullptr;
    QLabel *m_hintLabel = nullptr;
    QLabel *m_coordinateLabel = nullptr;
    QLabel *m_noLocationLabel = nullptr;
    QStackedWidget *m_placeRow = nullptr;
    QLabel *m_placeLabel = nullptr;
    QLabel *m_resolvingLabel = nullptr;
    ThumbnailButton *m_thumbnailView = nullptr;
    QPushButton *m_favoriteButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    ThumbnailLoader *m_thumbnails = nullptr;
};
