#include "Tesmora/workspace/MainView.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/Icons.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "Tesmora/workspace/ActiveTab.h"
#include "Tesmora/workspace/AppLinks.h"
#include "Tesmora/workspace/EmptyScreen.h"
#include "Tesmora/workspace/LinkButton.h"
#include "Tesmora/workspace/SidebarTabButton.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's URL opener.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Tesmora.conf")), QSettings::IniFormat);
        m_view = std::make_unique<MainView>(new AppSettings(m_store.get(), &m_credentials));
        m_view->resize(1100, 720);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void TearDown() override { m_view.reset(); }

    // Grows the queue through the real import (files need not be images to be queued) and
    // shrinks it by removing items, as a user would.
    void setQueueSize(int count)
    {
        TesmoraManager &manager = m_view->manager();
        while (manager.imageItems().size() > count)
            manager.removeImage(manager.imageItems().last().id());
        QList<QUrl> urls;
        for (qsizetype i = manager.imageItems().size(); i < count; ++i) {
            const QString path = m_dir.filePath(QStringLiteral("%1.jpg").arg(m_nextFile++));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            urls << QUrl::fromLocalFile(path);
        }
        if (urls.isEmpty())
            return;
        manager.addImages(urls);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isImporting(); }, 10000));
        ASSERT_EQ(manager.imageItems().size(), count);
    }

    // The tab buttons a user sees, top to bottom.
    QStringList shownTabs() const
    {
        QList<SidebarTabButton *> shown;
        for (ActiveTab tab : kActiveTabText.allCases()) {
            if (m_view->tabButton(tab)->isVisible())
                shown << m_view->tabButton(tab);
        }
        std::sort(shown.begin(), shown.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
        QStringList titles;
        for (auto *button : shown)
            titles << button->text();
        return titles;
    }

    QString screenTitle() const
    {
        auto *screen = qobject_cast<EmptyScreen *>(m_view->currentScreen());
        return screen ? screen->title() : QString();
    }

    void click(ActiveTab tab) { QTest::mouseClick(m_view->tabButton(tab), Qt::LeftButton); }

    QTemporaryDir m_dir;
    MemoryCredentialStore m_credentials;
    int m_nextFile = 0;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<MainView> m_view;
};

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
    for (const char *other : { "queue", "Queue ", "", "Process" })
        EXPECT_FALSE(kActiveTabText.fromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST_F(MainViewTest, FreshWindowOffersQueueAndSettingsOnTheQueueScreen)
{
    EXPECT_EQ(shownTabs(), (QStringList { QStringLiteral("Queue"), QStringLiteral("Settings") }));
    EXPECT_EQ(m_view->visibleTabs(), (QList<ActiveTab> { ActiveTab::processQueue, ActiveTab::settings }));
    EXPECT_EQ(m_view->activeTab(), ActiveTab::processQueue);
    EXPECT_TRUE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 1);
    EXPECT_FALSE(m_view->tabButton(ActiveTab::settings)->isChecked());
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_NE(m_view->findChild<QWidget *>(QStringLiteral("appIcon")), nullptr);
}

TEST_F(MainViewTest, TabButtonsSwitchTheScreen)
{
    QSignalSpy changed(m_view.get(), &MainView::activeTabChanged);
    click(ActiveTab::settings);
    EXPECT_EQ(m_view->activeTab(), ActiveTab::settings);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(m_view->tabButton(ActiveTab::settings)->isChecked());
    EXPECT_FALSE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_view->tabButton(ActiveTab::settings)->selection() == 1; }, 2000));
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 0);

    click(ActiveTab::processQueue);
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_EQ(changed.count(), 2);
    // Only one screen at a time lives in the detail area.
    EXPECT_EQ(m_view->detailArea()->findChildren<EmptyScreen *>().size(), 1);
}

TEST_F(MainViewTest, FirstImageAddsDashboardBetweenQueueAndSettingsWithoutMovingSelection)
{
    click(ActiveTab::settings);
    setQueueSize(1);
    EXPECT_EQ(shownTabs(),
        (QStringList { QStringLiteral("Queue"), QStringLiteral("Dashboard"), QStringLiteral("Settings") }));
    EXPECT_EQ(m_view->activeTab(), ActiveTab::settings);
    EXPECT_EQ(screenTitle(), QStringLiteral("Settings"));

    setQueueSize(3);
    EXPECT_EQ(shownTabs().size(), 3);
}

TEST_F(MainViewTest, EmptyingTheQueueOnTheDashboardReturnsToTheQueue)
{
    setQueueSize(2);
    click(ActiveTab::dashboard);
    ASSERT_EQ(m_view->activeTab(), ActiveTab::dashboard);
    ASSERT_EQ(screenTitle(), QStringLiteral("Dashboard"));

    setQueueSize(1); // still images left: nothing moves
    EXPECT_EQ(m_view->activeTab(), ActiveTab::dashboard);

    setQueueSize(0);
    EXPECT_EQ(m_view->activeTab(), ActiveTab::processQueue);
    EXPECT_EQ(screenTitle(), QStringLiteral("Queue"));
    EXPECT_TRUE(m_view->tabButton(ActiveTab::processQueue)->isChecked());
    EXPECT_EQ(m_view->tabButton(ActiveTab::processQueue)->selection(), 1); // no animation
    EXPECT_EQ(shownTabs(), (QStringList { QStringLiteral("Queue"), QStringLiteral("Settings") }));
}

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
    EXPECT_EQ(m_view->versionLabel()->textFormat(), Qt::PlainText);
}

TEST_F(MainViewTest, BothLinksOpenTheProjectReadme)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QTest::mouseClick(m_view->productLink(), Qt::LeftButton);
    QTest::mouseClick(m_view->makerLink(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QUrl readme = QUrl::fromLocalFile(QStringLiteral(TESMORA_SOURCE_DIR "/README.md"));
    EXPECT_EQ(AppLinks::productPage(), readme);
    EXPECT_EQ(AppLinks::makerPage(), readme);
    EXPECT_TRUE(QFileInfo::exists(readme.toLocalFile()));
    EXPECT_EQ(recorder.opened, (QList<QUrl> { readme, readme }));
}

TEST_F(MainViewTest, SidebarAndDetailKeepTheirSizeLimits)
{
    for (QSize size : { QSize(1600, 1000), QSize(900, 600), QSize(300, 200) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        m_view->resize(size);
        QTest::qWait(10);
        EXPECT_GE(m_view->sidebar()->width(), MainView::kSidebarMinWidth);
        EXPECT_LE(m_view->sidebar()->width(), MainView::kSidebarMaxWidth);
        EXPECT_GE(m_view->detailArea()->width(), MainView::kDetailMinWidth);
        EXPECT_GE(m_view->detailArea()->height(), MainView::kDetailMinHeight);
    }
}

} // namespace

#include "MainViewTest.moc"
