#pragma once

#include <QPointer>
#include <QScrollArea>

class AIProviderCard;
class AppSettings;
class CacheManager;
class CostSpendCard;
class DestinationSettingsCard;
class FavouriteMapState;
class FavouritePlacesCard;
class FavouritePlacesMapExplorerView;
class PerformanceEconomyCard;
class ProcessingBehaviourCard;
class QLabel;
class QVBoxLayout;

// The screen of the Settings tab: a heading and one card per group of settings in a scrolling
// column. The cards bind straight to the window's settings; the screen owns the confirmations
// of what cannot be undone (resetting the spend, clearing the result cache) and the cache count
// as last read, which it reads each time it comes on screen.
class SettingsView : public QScrollArea {
    Q_OBJECT

public:
    // Over the process-wide result cache.
    explicit SettingsView(AppSettings &settings, QWidget *parent = nullptr);
    // Over the given cache (tests), which outlives the view.
    SettingsView(AppSettings &settings, CacheManager &cache, QWidget *parent = nullptr);

    qsizetype cacheEntryCount() const { return m_cacheEntryCount; }

    AIProviderCard *aiProviderCard() const { return m_aiProviderCard; }
    FavouritePlacesCard *favouritePlacesCard() const { return m_favouritePlacesCard; }
    DestinationSettingsCard *destinationSettingsCard() const { return m_destinationSettingsCard; }
    PerformanceEconomyCard *performanceEconomyCard() const { return m_performanceEconomyCard; }
    ProcessingBehaviourCard *processingBehaviourCard() const { return m_processingBehaviourCard; }
    CostSpendCard *costSpendCard() const { return m_costSpendCard; }
    // The cards from top to bottom.
    QList<QWidget *> cards() const;

    // The favourite selected on the explorer's map, where it is to centre and the request to
    // centre there; kept for the next opening of the explorer.
    FavouriteMapState &mapState() const { return *m_mapState; }
    // The explorer sheet while it is open.
    FavouritePlacesMapExplorerView *mapExplorer() const;
    bool showMapExplorer() const { return mapExplorer() != nullptr; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeading();
    void setCacheEntryCount(qsizetype count);
    void openMapExplorer();
    void confirmResetSpend();
    void confirmClearAllCache();
    void confirmClearDateCache();
    void confirmClearLocationCache();

    AppSettings &m_settings;
    CacheManager &m_cache;
    qsizetype m_cacheEntryCount = 0;

    QVBoxLayout *m_column = nullptr;
    FavouriteMapState *m_mapState = nullptr;
    QPointer<FavouritePlacesMapExplorerView> m_mapExplorer;
    AIProviderCard *m_aiProviderCard = nullptr;
    FavouritePlacesCard *m_favouritePlacesCard = nullptr;
    DestinationSettingsCard *m_destinationSettingsCard = nullptr;
    PerformanceEconomyCard *m_performanceEconomyCard = nullptr;
    ProcessingBehaviourCard *m_processingBehaviourCard = nullptr;
    CostSpendCard *m_costSpendCard = nullptr;
};
