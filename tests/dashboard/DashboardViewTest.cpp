/*
 * Drives a real DashboardView over the fixture's manager and compares what its cards show with the
 * queue. A change to the manager marks a refresh as pending and leaves the figures alone; the
 * tests call refresh() themselves instead of waiting for the timer. Statistic cards, map pins and
 * top places draw on the same items, so one queue change can touch several of them. Geocoder
 * look-ups and clicked map links end in fakes and a URL recorder.
 */
#include "Tesmora/dashboard/DashboardView.h"

#include "Tesmora/dashboard/DashboardCards.h"
#include "Tesmora/dashboard/DashboardData.h"
#include "Tesmora/dashboard/DashboardMapCard.h"
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"
#include "Tesmora/maps/MapView.h"

#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/GeocoderReset.h"
#include "tests/support/LocaleScope.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/UrlRecorder.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Built in UTC so that the year stays the one asked for: midnight on 1 January in local time can
// fall in the year before when read as UTC.
QDateTime utcMidnight(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
}

class DashboardViewTest : public ScreenTest {
protected:
    DashboardViewTest()
    {
        // No tile server: the map draws its offline base map, and nothing leaves the machine.
        settings.setMapTileUrl(QString());
        // The pin editor names its position: the look-up goes to the fakes.
        resetGeocoder(clock, nominatim, platform);
        // The handler ignores the position asked about and answers Rome, so the pin editor's
        // look-up can finish wherever the pin is.
        platform.setHandler([](const FakePlatformGeocoder::Call &) {
            return GeocoderReply::found({ FakePlatformGeocoder::item(QStringLiteral("Rome"), {}, 41.9, 12.5) });
        });
    }

    // The view goes while the manager, settings and fakes it works with still exist, and settle()
    // runs before those are torn down.
    ~DashboardViewTest() override
    {
        view.reset();
        settle();
    }

    // The items go in before the view is built, so its first figures need no refresh(). The
    // fixture owns the view; a second call would replace it and leave the earlier reference
    // dangling.
    DashboardView &show(const QList<ImageItem> &items)
    {
        manager.setImageItems(items);
        view = std::make_unique<DashboardView>(manager, settings);
        showOnScreen(*view, { 1100, 900 });
        return *view;
    }

    // Values in card order: total, processed, successful, geocoded. Tests that read index 3 mean
    // the geocoded count.
    QStringList statValues() const
    {
        QStringList values;
        for (StatCard *card : view->statCards())
            values << card->value();
        return values;
    }

    // Moves the item `id` to a position as the pin editor would.
    void moveTo(const QUuid &id, std::optional<double> latitude, std::optional<double> longitude)
    {
        // The id must be in the queue, as its index is used unchecked. Dates and place names are
        // handed back as they are, so the position is what changes; two empty values take it away.
        const ImageItem &item = manager.imageItems()[manager.indexOf(id)];
        manager.updateItemMetadata(id, item.detectedDate, item.saveDate, item.removeDate, item.detectedPlace, true,
            false, latitude, longitude, item.geocodedPlace);
    }

    ManualClock clock;
    FakeNominatim nominatim;
    FakePlatformGeocoder platform;
    std::unique_ptr<DashboardView> view;
};

} // namespace

TEST_F(DashboardViewTest, EmptyQueueShowsTheHeadingAndThePlaceholderOnly)
{
    show({});
    EXPECT_TRUE(view->isShowingPlaceholder());
    EXPECT_TRUE(view->emptyView()->isVisible());
    for (StatCard *card : view->statCards())
        EXPECT_FALSE(card->isVisible());
    // The map card exists even with nothing to show; what changes with an empty queue is its
    // visibility.
    EXPECT_FALSE(view->mapCard()->isVisible());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("dashboardTitle"))->text(), QStringLiteral("Tesmora Dashboard"));
    EXPECT_FALSE(view->selectedMapItem());
}

TEST_F(DashboardViewTest, StatisticCardsShowPlainCounts)
{
    // German groups thousands with a dot, so a number formatted for the locale would read 1.234
    // where the card must show 1234.
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    QList<ImageItem> items = photos(2);
    // Two photos and 1232 pending items give the expected total of 1234.
    for (int i = 0; i < 1232; ++i)
        items.append(queuedItem(QStringLiteral("IMG_%1.jpg").arg(i + 10), ProcessStatus::pending));
    // Zero is a real coordinate: what counts is that both values are present, not that they differ
    // from zero. This item and item 2 make the expected 2.
    items[0].latitude = 0;
    items[0].longitude = 0;
    items[1].latitude = 45; // no longitude: not geocoded
    items[2].latitude = 10;
    items[2].longitude = 20;
    // These two figures are the manager's own counters and are not worked out from the items, 1232
    // of which are still pending.
    manager.setTotalProcessedCount(7);
    manager.setSuccessfulCount(5);
    show(items);
    EXPECT_FALSE(view->isShowingPlaceholder());
    EXPECT_EQ(statValues(), (QStringList { "1234", "7", "5", "2" }));
    QStringList titles;
    for (StatCard *card : view->statCards())
        titles << card->title();
    EXPECT_EQ(titles, (QStringList { "Total Files", "Processed", "Successful", "Geocoded" }));
}

TEST_F(DashboardViewTest, FiguresFollowTheQueueOnOneCoalescedRefresh)
{
    QList<ImageItem> items = photos(6, ProcessStatus::analyzed);
    items[0].latitude = 41.9;
    items[0].longitude = 12.5;
    show(items);
    EXPECT_EQ(statValues(), (QStringList { "6", "0", "0", "1" }));
    const QUuid kept = items[0].id();
    const MapAnnotationId keptPin = view->mapCard()->pinFor(kept);
    // Pin id 0 means no pin, so the later comparison with keptPin would prove nothing if it were
    // 0.
    ASSERT_NE(keptPin, 0u);

    // Items 1 to 5 go to (49, 3) up to (53, 7). These five moves, the counter and the removal are
    // seven changes that one refresh has to take in.
    for (int i = 1; i < 6; ++i)
        moveTo(items[i].id(), 48 + i, 2 + i);
    manager.setTotalProcessedCount(6);
    manager.removeImage(items[5].id());
    // Nothing is recomputed per change: the figures wait for the timer.
    EXPECT_TRUE(view->isRefreshPending());
    EXPECT_EQ(statValues(), (QStringList { "6", "0", "0", "1" }));
    EXPECT_EQ(view->mapCard()->pinCount(), 1);

    view->refresh();
    EXPECT_FALSE(view->isRefreshPending());
    // Six items less one leave 5, and 6 is the counter set above. Item 0 and items 1 to 4 have
    // positions, which makes 5.
    EXPECT_EQ(statValues(), (QStringList { "5", "6", "0", "5" }));
    EXPECT_EQ(view->mapCard()->pinCount(), 5);
    // The card's count of pins and the map's own annotations must agree, or a removed image would
    // leave a stray pin on the map.
    EXPECT_EQ(view->mapCard()->mapView()->annotationIds().size(), 5);
    EXPECT_EQ(view->mapCard()->pinFor(items[5].id()), 0u);
    // The untouched item kept its pin; a moved one moves in place.
    EXPECT_EQ(view->mapCard()->pinFor(kept), keptPin);
    // The id is noted before the second move: selecting an annotation leads to its image through
    // that id, so an update must not replace it.
    const MapAnnotationId moved = view->mapCard()->pinFor(items[1].id());
    moveTo(items[1].id(), -33.9, 151.2);
    view->refresh();
    EXPECT_EQ(view->mapCard()->pinFor(items[1].id()), moved);
    EXPECT_EQ(view->mapCard()->mapView()->annotation(moved)->coordinate, (MapCoordinate { -33.9, 151.2 }));
    EXPECT_EQ(view->mapCard()->mapView()->annotation(moved)->title, items[1].fileName());

    // Losing its position takes the pin away.
    moveTo(items[1].id(), std::nullopt, std::nullopt);
    view->refresh();
    EXPECT_EQ(view->mapCard()->pinCount(), 4);
    EXPECT_EQ(statValues()[3], QStringLiteral("4"));

    manager.clearAll();
    view->refresh();
    EXPECT_TRUE(view->isShowingPlaceholder());
    EXPECT_EQ(view->mapCard()->pinCount(), 0);
}

TEST_F(DashboardViewTest, MapShowsAPlaceholderUntilTheFirstPinAndThenFitsItself)
{
    QList<ImageItem> items = photos(3, ProcessStatus::analyzed);
    items[0].latitude = 45; // half a position: no pin
    items[2].latitude = 95; // a position the map cannot show: counted, but no pin
    items[2].longitude = 10;
    show(items);
    DashboardMapCard *card = view->mapCard();
    EXPECT_TRUE(card->isShowingPlaceholder());
    EXPECT_EQ(card->pinCount(), 0);
    // The figure asks whether both halves are there; the map also asks whether the position can be
    // shown. Item 2 with latitude 95 passes the first test and fails the second, so 1 is counted
    // and 0 pins are drawn.
    EXPECT_EQ(statValues()[3], QStringLiteral("1"));
    // With no pins there is nothing to fit, so the button must leave the map where it was.
    const MapRegion before = card->mapView()->region();
    QTest::mouseClick(card->recenterButton(), Qt::LeftButton);
    EXPECT_EQ(card->mapView()->region().center, before.center);

    moveTo(items[1].id(), 48.85, 2.35);
    view->refresh();
    EXPECT_FALSE(card->isShowingPlaceholder());
    EXPECT_TRUE(card->mapView()->isVisible());
    // A single pin puts the centre on the pin itself; the small tolerance allows for rounding in
    // the map's arithmetic.
    EXPECT_NEAR(card->mapView()->region().center.latitude, 48.85, 1e-6);
    EXPECT_NEAR(card->mapView()->region().center.longitude, 2.35, 1e-6);

    // Panning away and asking again brings it back.
    card->mapView()->setCenter({ 0, 100 });
    QTest::mouseClick(card->recenterButton(), Qt::LeftButton);
    EXPECT_NEAR(card->mapView()->region().center.longitude, 2.35, 1e-6);
}

TEST_F(DashboardViewTest, APinOpensThePinEditorForItsImageAgainAndAgain)
{
    QList<ImageItem> items = photos(2, ProcessStatus::analyzed);
    items[1].latitude = 41.9;
    items[1].longitude = 12.5;
    show(items);
    const MapAnnotationId pin = view->mapCard()->pinFor(items[1].id());
    ASSERT_NE(pin, 0u);
    // The second round picks the same pin once more. Closing the editor has to clear the
    // selection, or choosing that pin again could count as no change and open nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        view->mapCard()->mapView()->selectAnnotation(pin);
        EXPECT_FALSE(view->selectedMapItem()); // posted, as the map's delegate would
        settle();
        ASSERT_TRUE(view->pinEditor());
        EXPECT_EQ(view->selectedMapItem(), items[1].id());
        EXPECT_EQ(view->pinEditor()->item().id(), items[1].id());
        // The look-up for the position's name must end first, so that no late answer arrives while
        // the editor is being closed.
        ASSERT_TRUE(processEventsUntil([this] { return view->pinEditor()->reverseLookupsRunning() == 0; }));
        QTest::mouseClick(view->pinEditor()->cancelButton(), Qt::LeftButton);
        // Closing may finish in later events, so these run before the editor is expected to be
        // gone.
        settle();
        EXPECT_FALSE(view->pinEditor());
        EXPECT_FALSE(view->selectedMapItem());
    }
}

TEST_F(DashboardViewTest, TimelineDrawsOneBarPerYearOrSaysThereIsNone)
{
    QList<ImageItem> items = photos(4, ProcessStatus::analyzed);
    show(items);
    TimelineCard *card = view->timelineCard();
    EXPECT_TRUE(card->isShowingPlaceholder());
    EXPECT_EQ(card->placeholder()->text(), QStringLiteral("No date information available yet"));
    EXPECT_TRUE(card->placeholder()->isVisible());

    // Item 3 stays undated and must add no bar.
    QList<ImageItem> dated = items;
    dated[0].detectedDate = utcMidnight(1990);
    dated[1].detectedDate = utcMidnight(1985);
    dated[2].detectedDate = utcMidnight(1985);
    manager.setImageItems(dated);
    view->refresh();
    EXPECT_FALSE(card->isShowingPlaceholder());
    EXPECT_TRUE(card->chartView()->isVisible());
    // The years are sorted although 1990 came first, and the empty years between get no category.
    // Bars match categories by index: 2 photos for 1985, then 1 for 1990.
    EXPECT_EQ(card->yearAxis()->categories(), (QStringList { "1985", "1990" }));
    ASSERT_EQ(card->series()->barSets().size(), 1);
    const QBarSet *set = card->series()->barSets().first();
    ASSERT_EQ(set->count(), 2);
    EXPECT_EQ(set->at(0), 2);
    EXPECT_EQ(set->at(1), 1);
}

// The figures are counted row by row as the queue changes: after place names come and go,
// items move and leave, they are those of a scan of the whole queue.
TEST_F(DashboardViewTest, FiguresCountedRowByRowMatchTheWholeQueue)
{
    QList<ImageItem> items = photos(12, ProcessStatus::analyzed);
    // At the start Rome has 3, Oslo and Lima 2 each, and Bern, Kyiv and Nice 1 each. The two empty
    // names count for no place.
    const QStringList places { "Rome", "Oslo", "Rome", "Lima", "", "Oslo", "Bern", "Kyiv", "Nice", "Lima", "Rome", "" };
    for (int i = 0; i < items.size(); ++i)
        items[i].detectedPlace = places[i];
    show(items);
    // Reads the card back into the form that locationData() returns, so the two can be compared
    // whole, order included. The count is the text before the first space: "3 photos" gives 3.
    const auto shownPlaces = [this] {
        QList<DashboardData::LocationData> shown;
        const QList<PlaceLinkButton *> links = view->topPlacesCard()->links();
        const QList<QLabel *> counts = view->topPlacesCard()->countLabels();
        for (qsizetype i = 0; i < links.size(); ++i)
            shown.append({ links[i]->place(), counts[i]->text().section(QLatin1Char(' '), 0, 0).toInt() });
        return shown;
    };
    EXPECT_EQ(shownPlaces(), DashboardData::locationData(manager.imageItems()).mid(0, 5));

    // Bern rises to 2 and Kyiv to 3, while Rome drops to 1. Removing item 10 below takes the last
    // Rome, so a running count has to drop the name at zero and let another place move up.
    manager.updateItemStatus(manager.indexOf(items[4].id()), ProcessStatus::analyzed, {}, QStringLiteral("Bern"));
    manager.updateItemStatus(manager.indexOf(items[0].id()), ProcessStatus::analyzed, {}, QStringLiteral("Kyiv"));
    manager.updateItemStatus(manager.indexOf(items[2].id()), ProcessStatus::analyzed, {}, QStringLiteral("Kyiv"));
    moveTo(items[3].id(), 10, 20);
    moveTo(items[6].id(), 30, 40);
    manager.removeImage(items[1].id());
    manager.removeImage(items[10].id());
    view->refresh();
    EXPECT_EQ(shownPlaces(), DashboardData::locationData(manager.imageItems()).mid(0, 5));
    // Compared with a full scan and then with a fixed number, so a mistake shared by the scan and
    // the view would still show. Items 3 and 6 have positions: 2.
    EXPECT_EQ(statValues()[3], QString::number(DashboardData::geocodedCount(manager.imageItems())));
    EXPECT_EQ(statValues()[3], QStringLiteral("2"));
    EXPECT_EQ(statValues()[0], QStringLiteral("10"));
}

TEST_F(DashboardViewTest, TopPlacesListFiveRowsWithTheirCountsAndLinks)
{
    QList<ImageItem> items = photos(10, ProcessStatus::analyzed);
    // Six names compete for five rows: Rome has 3, the diner 2 and the others 1 each. Equal counts
    // stand in order of first appearance, so Bern, the last to appear, is left out.
    const QStringList places { "Rome", "Tom & Jerry's Diner, Main Street", "Rome", "Oslo", "Lima", "Rome",
        "Tom & Jerry's Diner, Main Street", "Kyiv", "Bern", "" };
    for (int i = 0; i < items.size(); ++i)
        items[i].detectedPlace = places[i];
    show(items);
    TopPlacesCard *card = view->topPlacesCard();
    EXPECT_FALSE(card->isShowingPlaceholder());
    const QList<PlaceLinkButton *> links = card->links();
    QStringList shown;
    for (PlaceLinkButton *link : links)
        shown << link->place();
    EXPECT_EQ(shown, (QStringList { "Rome", "Tom & Jerry's Diner, Main Street", "Oslo", "Lima", "Kyiv" }));
    QStringList counts;
    for (QLabel *count : card->countLabels())
        counts << count->text();
    EXPECT_EQ(counts, (QStringList { "3 photos", "2 photos", "1 photos", "1 photos", "1 photos" }));
    EXPECT_EQ(links[1]->toolTip(), QStringLiteral("Open in Google Maps"));
    EXPECT_EQ(links[1]->shownText(), links[1]->place()); // room enough, "&" drawn as it stands

    UrlRecorder recorder;
    // Qt hands https links to the recorder instead of a browser. The handler is taken off before
    // the ASSERT, which may leave the test early and would otherwise leave Qt pointing at a
    // recorder that is gone.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QTest::mouseClick(links[1], Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0].path(), QStringLiteral("/maps/search/"));
    // The ampersand in the name must become %26; left bare it would end the value after "Tom" and
    // start a new parameter.
    EXPECT_EQ(recorder.opened[0].query(QUrl::FullyEncoded),
        QStringLiteral("api=1&query=Tom%20%26%20Jerry%27s%20Diner%2C%20Main%20Street"));

    // A long name is cut to one line; the link still opens the whole name.
    links[1]->resize(60, links[1]->height());
    EXPECT_TRUE(links[1]->shownText().endsWith(QChar(0x2026)));
    EXPECT_LT(links[1]->shownText().size(), links[1]->place().size());

    QList<ImageItem> none = items;
    for (ImageItem &item : none)
        item.detectedPlace = QString();
    manager.setImageItems(none);
    view->refresh();
    EXPECT_TRUE(card->isShowingPlaceholder());
    EXPECT_EQ(card->placeholder()->text(), QStringLiteral("No location information available yet"));
    EXPECT_TRUE(card->links().isEmpty());
}
