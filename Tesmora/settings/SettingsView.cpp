/*
 * Stacks the settings cards in one scrolling column and carries out what they only ask for. Clear
 * and reset requests go through confirmThen, which runs the action after a yes; explorer requests
 * open the map explorer. The favourites card and the explorer share one FavouriteMapState owned by
 * this view, which is how a place chosen in the card reaches the map. The cache count is read when
 * the view is shown, then kept here and in the performance card.
 */
#include "Tesmora/settings/SettingsView.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/mapeditors/FavouritePlacesMapExplorerView.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/presentation/DialogPresenter.h"
#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/settings/CostSpendCard.h"
#include "Tesmora/settings/DestinationSettingsCard.h"
#include "Tesmora/settings/FavouritePlacesCard.h"
#include "Tesmora/settings/PerformanceEconomyCard.h"
#include "Tesmora/settings/ProcessingBehaviourCard.h"
#include "Tesmora/settings/SettingsCard.h"
#include "Tesmora/style/Typography.h"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include <functional>

namespace {

// A destructive confirmation; `confirmed` runs only when the user confirms and `view` still exists.
void confirmThen(QWidget *view, const QString &title, const QString &message, const QString &confirmLabel,
    std::function<void()> confirmed)
{
    DialogPresenter::Confirmation confirmation;
    confirmation.title = title;
    confirmation.message = message;
    confirmation.confirmLabel = confirmLabel;
    confirmation.destructive = true;
    // The actions passed in capture the view's raw pointer. The QPointer turns null if the view is
    // destroyed before the answer comes, and the action is then skipped instead of using a dead
    // object.
    QPointer<QWidget> asker = view;
    DialogPresenter::instance().confirm(view, confirmation, [asker, confirmed = std::move(confirmed)](bool yes) {
        if (yes && asker)
            confirmed();
    });
}

} // namespace

SettingsView::SettingsView(AppSettings &settings, QWidget *parent)
    : SettingsView(settings, CacheManager::shared(), parent)
{
}

// The map state is made in the initializer list because the favourites card takes a reference to
// it in the body. As a child of this view, it outlives any single explorer.
SettingsView::SettingsView(AppSettings &settings, CacheManager &cache, QWidget *parent)
    : QScrollArea(parent)
    , m_settings(settings)
    , m_cache(cache)
    , m_mapState(new FavouriteMapState(this))
{
    // The content follows the width of the viewport, which is why the horizontal scroll bar can
    // stay off.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(24);
    m_column->addWidget(buildHeading());

    m_aiProviderCard = new AIProviderCard(m_settings);
    m_column->addWidget(m_aiProviderCard);
    m_favouritePlacesCard = new FavouritePlacesCard(m_settings, *m_mapState);
    m_column->addWidget(m_favouritePlacesCard);
    m_destinationSettingsCard = new DestinationSettingsCard(m_settings);
    m_column->addWidget(m_destinationSettingsCard);
    m_performanceEconomyCard = new PerformanceEconomyCard(m_settings);
    m_column->addWidget(m_performanceEconomyCard);
    m_processingBehaviourCard = new ProcessingBehaviourCard(m_settings);
    m_column->addWidget(m_processingBehaviourCard);
    m_costSpendCard = new CostSpendCard(m_settings);
    m_column->addWidget(m_costSpendCard);
    m_column->addStretch(1);
    // Set once the column is filled; the scroll area takes ownership of the content and, through
    // it, of the cards.
    setWidget(content);

    connect(m_performanceEconomyCard, &PerformanceEconomyCard::clearAllCacheRequested, this,
        &SettingsView::confirmClearAllCache);
    connect(m_performanceEconomyCard, &PerformanceEconomyCard::clearDateCacheRequested, this,
        &SettingsView::confirmClearDateCache);
    connect(m_performanceEconomyCard, &PerformanceEconomyCard::clearLocationCacheRequested, this,
        &SettingsView::confirmClearLocationCache);
    connect(m_costSpendCard, &CostSpendCard::resetRequested, this, &SettingsView::confirmResetSpend);
    connect(m_favouritePlacesCard, &FavouritePlacesCard::explorerRequested, this, &SettingsView::openMapExplorer);
}

FavouritePlacesMapExplorerView *SettingsView::mapExplorer() const
{
    return m_mapExplorer.data();
}

// While an explorer exists, another request creates no second one. The new explorer gets the same
// map state the card writes, so a selection made just before the signal is already there when it
// opens.
void SettingsView::openMapExplorer()
{
    if (m_mapExplorer)
        return;
    m_mapExplorer = new FavouritePlacesMapExplorerView(m_settings, *m_mapState, this);
    m_mapExplorer->open();
}

QWidget *SettingsView::buildHeading()
{
    auto *heading = new QVBoxLayout;
    QWidget *holder = SettingsCard::group(heading, 4);
    // Must follow group(), which sets all margins to 0; the other way round, the 8 below the
    // heading would be lost.
    heading->setContentsMargins(0, 0, 0, 8);
    QLabel *title = SettingsCard::text(
        QStringLiteral("Configuration Settings"), Typography::font(Typography::kTitle, QFont::Bold), false);
    title->setObjectName(QStringLiteral("settingsTitle"));
    heading->addWidget(title);
    heading->addWidget(
        SettingsCard::text(QStringLiteral("Customize your Gemini integration, output directory, and AI prompts"),
            Typography::font(Typography::kSubheadline), true));
    return holder;
}

// Lists the cards in the order they stand in the column; a card added to the constructor has to be
// added here too.
QList<QWidget *> SettingsView::cards() const
{
    return { m_aiProviderCard, m_favouritePlacesCard, m_destinationSettingsCard, m_performanceEconomyCard,
        m_processingBehaviourCard, m_costSpendCard };
}

void SettingsView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Read as the screen comes on screen, not while it stays there.
    if (!event->spontaneous())
        setCacheEntryCount(m_cache.cacheCount());
}

// Keeps the number for the text of the clear-all question and passes it to the card, so both show
// the same count.
void SettingsView::setCacheEntryCount(qsizetype count)
{
    m_cacheEntryCount = count;
    m_performanceEconomyCard->setCacheEntryCount(count);
}

void SettingsView::confirmResetSpend()
{
    confirmThen(this, QStringLiteral("Reset Cumulative Spend?"),
        QStringLiteral("Are you sure you want to reset the cumulative API spend history to $0.00? This action cannot "
                       "be undone."),
        QStringLiteral("Reset Spend"), [this] { m_settings.resetCumulativeSpend(); });
}

// The count is put into the message when the question is asked: 12 entries give "(12 entries)".
// After clearing, the count is set to 0 without another read, which also disables the card's clear
// buttons.
void SettingsView::confirmClearAllCache()
{
    confirmThen(this, QStringLiteral("Clear All Cache?"),
        QStringLiteral("This will remove all cached AI analysis results (%1 entries). Future analysis will re-query "
                       "the Gemini API for these images.")
            .arg(QString::number(m_cacheEntryCount)),
        QStringLiteral("Clear All Cache"), [this] {
            m_cache.clearCache();
            setCacheEntryCount(0);
        });
}

// Unlike clearing everything, this leaves the displayed count alone, since the message promises
// that entries keep their location data. The location variant below does the same with the roles
// swapped.
void SettingsView::confirmClearDateCache()
{
    confirmThen(this, QStringLiteral("Clear Date Cache?"),
        QStringLiteral("This will remove the date fields from all cached entries. Location data will be preserved. "
                       "Future analysis will re-detect dates for these images."),
        QStringLiteral("Clear Date Cache"), [this] { m_cache.clearDateCache(); });
}

void SettingsView::confirmClearLocationCache()
{
    confirmThen(this, QStringLiteral("Clear Location Cache?"),
        QStringLiteral("This will remove the location fields from all cached entries. Date data will be preserved. "
                       "Future analysis will re-detect locations for these images."),
        QStringLiteral("Clear Location Cache"), [this] { m_cache.clearLocationCache(); });
}
