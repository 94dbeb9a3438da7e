/*
 * Drives the main window through real clicks and queue changes, and checks which tabs it offers,
 * which screen it shows and what its footer links open. The fixture shows a view over a private
 * settings file and an engine double; the tests change the queue through setQueueSize() and read
 * the outcome through shownTabs() and screenTitle(). Those two look at the widgets themselves, so
 * they can disagree with activeTab() when the window and its state drift apart.
 */
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/dashboard/DashboardView.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/Icons.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "Tesmora/presentation/ActiveTab.h"
#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/workspace/AppLinks.h"
#include "Tesmora/workspace/EmptyScreen.h"
#include "Tesmora/workspace/LinkButton.h"
#include "Tesmora/workspace/SidebarTabButton.h"
#include "tests/support/TestableManager.h"
#include "tests/support/UrlRecorder.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The view works on the engine and settings held here, so it is declared last and goes first.
class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Tesmora.conf")), QSettings::IniFormat);
        m_settings = std::make_unique<AppSettings>(m_store.get(), &m_credentials);
        // The dashboard's map draws the offline base map only: no test reaches a tile server.
        m_settings->setMapTileUrl(QString());
        m_view = std::make_unique<MainView>(m_manager, *m_settings);
        m_view->resize(1100, 720);
        m_view->show();
        // isVisible() holds only inside a shown window, so shownTabs() depends on this. A failure
        // here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    // Ends the view while its engine, settings and store are all still there.
    void TearDown() override { m_view.reset(); }

    // Grows the queue with new items and shrinks it by removing items, as a user would.
    void setQueueSize(int count)
    {
        // Removes one item at a time from the end, reading the queue afresh each round because
        // every removal changes it.
        while (m_manager.imageItems().size() > count)
            m_manager.removeImage(m_manager.imageItems().last().id());
        QList<ImageItem> items = m_manager.imageItems();
        while (items.size() < count)
            items.append(queuedItem(QStringLiteral("%1.jpg").arg(m_nextFile++), ProcessStatus::pending));
        // Only growth assigns the list. Going from 3 to 1 makes two removals and leaves both lists
        // at one item, so nothing is assigned on top.
        if (items.size() != m_manager.imageItems().size())
            m_manager.setImageItems(items);
    }

    // The tab buttons a user sees, top to bottom.
    QStringList shownTabs() const
    {
        QList<SidebarTabButton *> shown;
        for (ActiveTab tab : kActiveTabText.allCases()) {
            if (m_view->tabButton(tab)->isVisible())
                shown << m_view->tabButton(tab);
        }
        // Sorted by position on screen, not by the enum's order, so a button laid out in the wrong
        // place shows up in the result.
        std::sort(shown.begin(), shown.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
        QStringList titles;
        for (auto *button : shown)
            titles << button->text();
        return titles;
    }

    // The tab whose screen is shown.
    QString screenTitle() const
    {
        // Screens built so far are known by their type, the others by their placeholder's title.
        if (qobject_cast<ProcessView *>(m_view->currentScreen()))
            return rawValue(ActiveTab::processQueue);
        if (qobject_cast<SettingsView *>(m_view->currentScreen()))
            return rawValue(ActiveTab::settings);
        if (qobject_cast<DashboardView *>(m_view->currentScreen()))
            return rawValue(ActiveTab::dashboard);
        // A screen of no known type gives an empty title, which fails the caller's comparison
        // instead of crashing.
        auto *screen = qobject_cast<EmptyScreen *>(m_view->currentScreen());
        return screen ? screen->title() : QString();
    }

    // Goes through the button's own mouse handling, unlike a call to setActiveTab().
    void click(ActiveTab tab) { QTest::mouseClick(m_view->tabButton(tab), Qt::LeftButton); }

    QTemporaryDir m_dir;
    MemoryCredentialStore m_credentials;
    // Counts on through the whole test, so items added after a removal never reuse an earlier
    // name.
    int m_nextFile = 0;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<AppSettings> m_settings;
    TestableManager m_manager;
    std::unique_ptr<MainView> m_view;
};

// Pins the order and the texts of the tabs, and that each text leads back to its own case.
TEST(ActiveTab, CasesTitlesAndIcons)
{
    const auto cases = kActiveTabText.allCases();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0], ActiveTab::processQueue);
    EXPECT_EQ(cases[1], ActiveTab::dashboard);
    EXPECT_EQ(cases[2], ActiveTab::settings);
    EXPECT_EQ(rawValue(ActiveTab::processQueue), QStringLiteral("Queue"));
    EXPECT_EQ(rawValue(ActiveTab::dashboard), QStringLiteral("Dashboard"));
    EXPECT_EQ(rawValue(ActiveTab::settings), QStringLiteral("Settings"));
    for (ActiveTab tab : cases) {
        SCOPED_TRACE(rawValue(tab).toStdString());
        EXPECT_EQ(kActiveTabText.fromRawValue(rawValue(tab)), tab);
        EXPECT_FALSE(Icons::resourcePath(iconName(tab)).isEmpty());
    }
    EXPECT_EQ(iconName(ActiveTab::processQueue), QStringLiteral("square.and.arrow.down.on.square.fill"));
    // The lookup is exact: a different case or a trailing space finds no tab.
    for (const char *other : { "queue", "Queue ", "", "Process" })
        EXPECT_FALSE(kActiveTabText.fromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST_F(MainViewTest, FreshWindowOffersQueueAndSettingsOnTheQueueScreen)
{
    EXPECT_EQ(shownTabs(), (QStringList { QStringLiteral("Queue"), QStringLiteral("Settings") }));
    EXPECT_EQ(m_view->visibleTabs(), (QList<ActiveTab> { ActiveTab::processQueue, ActiveTab::settings }));
    EXPECT_EQ(m_view->activeTab(), ActiveTab::processQueue);
    EXPECT_TRUE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    // The highlight is a number apart from the checked state: 1 is fully selected and 0 is not
    // selected.
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 1);
    EXPECT_FALSE(m_view->tabButton(ActiveTab::settings)->isChecked());
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_NE(m_view->findChild<QWidget *>(QStringLiteral("appIcon")), nullptr);
}

TEST_F(MainViewTest, TabButtonsSwitchTheScreen)
{
    // Attached before the first click, so the count of 2 below covers one signal for each switch.
    QSignalSpy changed(m_view.get(), &MainView::activeTabChanged);
    click(ActiveTab::settings);
    EXPECT_EQ(m_view->activeTab(), ActiveTab::settings);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(m_view->tabButton(ActiveTab::settings)->isChecked());
    EXPECT_FALSE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    EXPECT_EQ(m_view->tabButton(ActiveTab::settings)->selection(), 1);
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 0);

    click(ActiveTab::processQueue);
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_EQ(changed.count(), 2);
    // Only one screen at a time lives in the detail area, once the switch is over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_view->detailArea()->findChildren<EmptyScreen *>().size()
            + m_view->detailArea()->findChildren<ProcessView *>().size(),
        1);
}

// A screen's button can trigger the switch that discards that screen, so the old screen has to
// outlive the click.
TEST_F(MainViewTest, AScreenMaySwitchTabsFromItsOwnButton)
{
    // The guarded pointer becomes null on deletion, which lets the test tell a hidden screen from
    // a destroyed one.
    QPointer<QWidget> queueScreen = m_view->currentScreen();
    auto *button = new QPushButton(QStringLiteral("Open Settings"), queueScreen);
    button->show();
    QObject::connect(button, &QPushButton::clicked, m_view.get(), [this, button] {
        m_view->setActiveTab(ActiveTab::settings);
        // Still alive for the rest of its own signal.
        button->setText(QStringLiteral("Opened"));
    });
    // The click runs the connected lambda before it returns, so the switch has already happened on
    // the next line.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));
    // Hidden at once, but not yet deleted: the deletion is only posted.
    ASSERT_TRUE(queueScreen);
    EXPECT_FALSE(queueScreen->isVisible());
    // Deferred deletions are not delivered by themselves here, as no event loop runs in the test
    // body, so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(queueScreen);
}

TEST_F(MainViewTest, FirstImageAddsDashboardBetweenQueueAndSettingsWithoutMovingSelection)
{
    // Settings is selected first because the new button goes in above it: a selection kept by
    // position would now point at another tab.
    click(ActiveTab::settings);
    setQueueSize(1);
    EXPECT_EQ(shownTabs(),
        (QStringList { QStringLiteral("Queue"), QStringLiteral("Dashboard"), QStringLiteral("Settings") }));
    EXPECT_EQ(m_view->activeTab(), ActiveTab::settings);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));

    // Growing from 1 to 3 must not add a second Dashboard button.
    setQueueSize(3);
    EXPECT_EQ(shownTabs().size(), 3);
}

TEST_F(MainViewTest, EmptyingTheQueueOnTheDashboardReturnsToTheQueue)
{
    // Two items, so that one removal can be seen to change nothing before the next one empties the
    // queue.
    setQueueSize(2);
    click(ActiveTab::dashboard);
    ASSERT_EQ(m_view->activeTab(), ActiveTab::dashboard);
    ASSERT_EQ(screenTitle(), QStringLiteral("Dashboard"));

    setQueueSize(1); // still images left: nothing moves
    EXPECT_EQ(m_view->activeTab(), ActiveTab::dashboard);

    // The Dashboard tab goes away with the last image, so the window cannot stay on it and falls
    // back to the queue.
    setQueueSize(0);
    EXPECT_EQ(m_view->activeTab(), ActiveTab::processQueue);
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_TRUE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    // Read straight after the removal, with no waiting, so the highlight must already be at its
    // end value.
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 1); // no animation
    EXPECT_EQ(shownTabs(), (QStringList { QStringLiteral("Queue"), QStringLiteral("Settings") }));
}

// The fallback to the queue is only for a window that is on the dashboard; any other tab stays
// selected.
TEST_F(MainViewTest, EmptyingTheQueueElsewhereOnlyRemovesTheDashboardButton)
{
    setQueueSize(1);
    click(ActiveTab::settings);
    setQueueSize(0);
    EXPECT_EQ(m_view->activeTab(), ActiveTab::settings);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(shownTabs(), (QStringList { QStringLiteral("Queue"), QStringLiteral("Settings") }));
}

TEST_F(MainViewTest, FooterShowsTheCompiledVersion)
{
    EXPECT_EQ(MainView::versionText(), QStringLiteral(TESMORA_VERSION));
    EXPECT_FALSE(MainView::versionText().isEmpty());
    EXPECT_EQ(m_view->versionLabel()->text(), QStringLiteral("Tesmora Linux v" TESMORA_VERSION));
    // Plain text keeps the label from interpreting its content as markup.
    EXPECT_EQ(m_view->versionLabel()->textFormat(), Qt::PlainText);
}

TEST_F(MainViewTest, BothLinksOpenTheProjectReadme)
{
    UrlRecorder recorder;
    // Handlers are registered by scheme. Both links are local file URLs, so the clicks reach the
    // recorder and open nothing on the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QTest::mouseClick(m_view->productLink(), Qt::LeftButton);
    QTest::mouseClick(m_view->makerLink(), Qt::LeftButton);
    // The handler refers to a local object, so it is taken out before the recorder goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QUrl readme = QUrl::fromLocalFile(QStringLiteral(TESMORA_SOURCE_DIR "/README.md"));
    EXPECT_EQ(AppLinks::productPage(), readme);
    EXPECT_EQ(AppLinks::makerPage(), readme);
    EXPECT_TRUE(QFileInfo::exists(readme.toLocalFile()));
    // One entry for each click, in click order.
    EXPECT_EQ(recorder.opened, (QList<QUrl> { readme, readme }));
}

TEST_F(MainViewTest, SidebarAndDetailKeepTheirSizeLimits)
{
    // From roomy to very small: a request below the window's minimum must not squeeze the panes
    // under their limits.
    for (QSize size : { QSize(1600, 1000), QSize(900, 600), QSize(300, 200) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        m_view->resize(size);
        // Gives the event loop time to lay the window out before the widths are read.
        QTest::qWait(10);
        EXPECT_GE(m_view->sidebar()->width(), MainView::kSidebarMinWidth);
        EXPECT_LE(m_view->sidebar()->width(), MainView::kSidebarMaxWidth);
        EXPECT_GE(m_view->detailArea()->width(), MainView::kDetailMinWidth);
        EXPECT_GE(m_view->detailArea()->height(), MainView::kDetailMinHeight);
    }
}

} // namespace
