#include "Tesmora/workspace/TesmoraApp.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/SidebarTabButton.h"
#include "tests/support/AppearanceScope.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestableManager.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The application as it runs, over a private settings file and an in-memory keyring: each
// window's view is built the way the application builds it, with an engine and settings of its
// own that it owns.
class TesmoraAppWindows : public ::testing::Test {
protected:
    TesmoraAppWindows()
        : store(dir.filePath(QStringLiteral("Tesmora.conf")), QSettings::IniFormat)
    {
    }

    void TearDown() override
    {
        for (QWidget *window : app.windows())
            window->close();
        settle();
    }

    MainView *makeView()
    {
        auto *windowStore = new QSettings(store.fileName(), QSettings::IniFormat);
        auto *settings = new AppSettings(windowStore, &credentials);
        windowStore->setParent(settings);
        // Nothing leaves the machine: no tile server, the geocoder on a loopback port where
        // nothing listens.
        settings->setMapTileUrl(QString());
        settings->setNominatimBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        auto *manager = new TesmoraManager;
        auto *view = new MainView(*manager, *settings);
        // As the view built without arguments does: both go with it, after its screens.
        manager->setParent(view);
        settings->setParent(view);
        return view;
    }

    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    QString photo(const QString &name)
    {
        const QString path = dir.filePath(name);
        QImage image = ImageFixtures::picture(160, 120);
        image.setPixelColor(0, 0, QColor::fromHsv(int(qHash(name) % 360), 255, 255));
        EXPECT_TRUE(ImageFixtures::writeJpeg(path, image));
        return path;
    }

    // New Window, as the user asks for it in `window`: its shortcut, Ctrl+N here.
    QWidget *newWindowFrom(QWidget *window)
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        const qsizetype before = app.windows().size();
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        settle();
        EXPECT_EQ(app.windows().size(), before + 1);
        if (app.windows().size() != before + 1)
            return nullptr;
        QWidget *opened = app.windows().last();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(opened));
        return opened;
    }

    static ProcessView *queueScreen(MainView *view) { return qobject_cast<ProcessView *>(view->currentScreen()); }

    QTemporaryDir dir;
    QSettings store;
    MemoryCredentialStore credentials;
    ScriptedDialogs dialogs;
    // `run` sets the appearance of the whole process: put back what the test program had, once
    // the windows are gone.
    AppearanceScope appearance;
    // Last, so that its windows go first.
    TesmoraApp app { [this] { return makeView(); } };
};

} // namespace

TEST_F(TesmoraAppWindows, NewWindowOpensAWindowOfItsOwnAndTheOtherGoesOnWhenTheFirstCloses)
{
    QWidget *first = app.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    MainView *firstView = TesmoraApp::mainView(first);
    ASSERT_NE(firstView, nullptr);
    auto *command = first->findChild<QAction *>(QStringLiteral("newWindowAction"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->shortcut(), QKeySequence(QKeySequence::New));
    firstView->manager().addImages({ QUrl::fromLocalFile(photo(QStringLiteral("IMG_0001.jpg"))) });
    ASSERT_TRUE(processEventsUntil(
        [&] { return !firstView->manager().isImporting() && firstView->manager().imageItems().size() == 1; }));
    settle();

    // A fresh view with an engine and settings of its own: an empty queue, on the queue tab.
    QWidget *second = newWindowFrom(first);
    ASSERT_NE(second, nullptr);
    MainView *secondView = TesmoraApp::mainView(second);
    ASSERT_NE(secondView, nullptr);
    EXPECT_NE(secondView, firstView);
    EXPECT_NE(&secondView->manager(), &firstView->manager());
    EXPECT_NE(&secondView->settings(), &firstView->settings());
    EXPECT_TRUE(secondView->manager().imageItems().isEmpty());
    EXPECT_EQ(secondView->activeTab(), ActiveTab::processQueue);
    EXPECT_NE(queueScreen(secondView), nullptr);
    EXPECT_FALSE(secondView->tabButton(ActiveTab::dashboard)->isVisible());
    EXPECT_TRUE(firstView->tabButton(ActiveTab::dashboard)->isVisible());

    // The screens are each window's own: switching one leaves the other where it was.
    firstView->setActiveTab(ActiveTab::settings);
    settle();
    EXPECT_EQ(secondView->activeTab(), ActiveTab::processQueue);
    EXPECT_NE(queueScreen(secondView), nullptr);

    // The first window goes, with its view, its screens, its engine and its settings.
    const QPointer<QWidget> firstWindow(first);
    const QPointer<TesmoraManager> firstEngine(&firstView->manager());
    const QPointer<AppSettings> firstSettings(&firstView->settings());
    first->close();
    settle();
    EXPECT_TRUE(firstWindow.isNull());
    EXPECT_TRUE(firstEngine.isNull());
    EXPECT_TRUE(firstSettings.isNull());
    EXPECT_EQ(app.windows(), QList<QWidget *> { second });

    // The second goes on: it imports through its own Add Images and lists what it imported.
    ProcessView *screen = queueScreen(secondView);
    ASSERT_NE(screen, nullptr);
    dialogs.nextChosen({ photo(QStringLiteral("IMG_0002.jpg")), photo(QStringLiteral("IMG_0003.jpg")) });
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !secondView->manager().isImporting() && secondView->manager().imageItems().size() == 2; }));
    settle();
    EXPECT_EQ(screen->queueList()->visibleRows().size(), 2);
    EXPECT_TRUE(secondView->tabButton(ActiveTab::dashboard)->isVisible());
    secondView->setActiveTab(ActiveTab::dashboard);
    settle();
    EXPECT_EQ(secondView->activeTab(), ActiveTab::dashboard);
    secondView->setActiveTab(ActiveTab::processQueue);
    settle();

    // And it opens further windows itself.
    QWidget *third = newWindowFrom(second);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(TesmoraApp::mainView(third)->manager().imageItems().isEmpty());

    // (That closing the last one ends the event loop, `run` shows below: outside it Qt tells
    // no one.)
    third->close();
    second->close();
    settle();
    EXPECT_TRUE(app.windows().isEmpty());
}

// With several windows open, Ctrl+N still belongs to the active one alone: a shortcut shared by
// the application's windows would be ambiguous and open nothing.
TEST_F(TesmoraAppWindows, NewWindowOpensAThirdWhileTwoAreOpen)
{
    QWidget *first = app.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    QWidget *second = newWindowFrom(first);
    ASSERT_NE(second, nullptr);
    QWidget *third = newWindowFrom(second);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(app.windows().size(), 3);
    EXPECT_TRUE(app.windows().contains(first));
    ASSERT_NE(TesmoraApp::mainView(third), nullptr);
    EXPECT_NE(TesmoraApp::mainView(third), TesmoraApp::mainView(second));
}

TEST_F(TesmoraAppWindows, RunEndsWhenTheLastOfSeveralWindowsCloses)
{
    bool done = false;
    bool timedOut = false;
    QPointer<TesmoraManager> firstEngine;
    QPointer<TesmoraManager> secondEngine;
    QTimer::singleShot(0, qApp, [&] {
        const QList<QWidget *> open = app.windows();
        EXPECT_EQ(open.size(), 1);
        if (open.size() == 1) {
            firstEngine = &TesmoraApp::mainView(open[0])->manager();
            QWidget *second = newWindowFrom(open[0]);
            if (second) {
                secondEngine = &TesmoraApp::mainView(second)->manager();
                open[0]->close();
                settle();
                // One window closed of two: the loop goes on.
                EXPECT_EQ(app.windows(), QList<QWidget *> { second });
                EXPECT_TRUE(firstEngine.isNull());
                EXPECT_FALSE(secondEngine.isNull());
                done = true;
            }
        }
        for (QWidget *window : app.windows())
            window->close();
    });
    QTimer::singleShot(30000, qApp, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    EXPECT_EQ(app.run(*qApp), 0);
    EXPECT_EQ(lastClosed.count(), 1);
    EXPECT_TRUE(done);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(app.windows().isEmpty());
    // Every window has gone with its engine by the time `run` returns.
    EXPECT_TRUE(firstEngine.isNull());
    EXPECT_TRUE(secondEngine.isNull());
}

TEST_F(TesmoraAppWindows, CloseWindowClosesTheWindowItIsPressedInAndQuitEndsTheApplication)
{
    bool closedOne = false;
    bool timedOut = false;
    QPointer<TesmoraManager> engine;
    QTimer::singleShot(0, qApp, [&] {
        const QList<QWidget *> open { app.windows().value(0), app.openWindow(), app.openWindow() };
        for (QWidget *window : open) {
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            // Every window has both commands, each in the window's own context.
            for (const auto &[name, keys] : { std::pair { "closeWindowAction", QKeySequence(Qt::CTRL | Qt::Key_W) },
                     std::pair { "quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q) } }) {
                auto *command = window->findChild<QAction *>(QLatin1String(name));
                ASSERT_NE(command, nullptr) << name;
                EXPECT_TRUE(command->shortcuts().contains(keys)) << name;
                EXPECT_EQ(command->shortcutContext(), Qt::WindowShortcut) << name;
            }
        }
        engine = &TesmoraApp::mainView(open[1])->manager();
        const QPointer<QWidget> middle(open[1]);

        // Ctrl+W in the middle window closes that one only, with its engine.
        open[1]->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(open[1]));
        QTest::keyClick(open[1], Qt::Key_W, Qt::ControlModifier);
        settle();
        EXPECT_TRUE(middle.isNull());
        EXPECT_TRUE(engine.isNull());
        EXPECT_EQ(app.windows(), (QList<QWidget *> { open[0], open[2] }));
        closedOne = middle.isNull() && app.windows().size() == 2;

        // Ctrl+Q in either of the two left closes both, and so ends the event loop.
        open[2]->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(open[2]));
        QTest::keyClick(open[2], Qt::Key_Q, Qt::ControlModifier);
    });
    QTimer::singleShot(30000, qApp, [&] {
        timedOut = true;
        for (QWidget *window : app.windows())
            window->close();
        QCoreApplication::quit();
    });
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    EXPECT_EQ(app.run(*qApp), 0);
    EXPECT_TRUE(closedOne);
    EXPECT_FALSE(timedOut) << "Quit left a window open";
    EXPECT_EQ(lastClosed.count(), 1);
    EXPECT_TRUE(app.windows().isEmpty());
}

TEST_F(TesmoraAppWindows, AKeyTypedAndTheWindowClosedAtOnceIsStoredInTheKeyringOnly)
{
    const QString key = QStringLiteral("AIzaSyWindowClosed-0042");
    QWidget *window = app.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    MainView *view = TesmoraApp::mainView(window);
    view->setActiveTab(ActiveTab::settings);
    settle();
    auto *settingsScreen = qobject_cast<SettingsView *>(view->currentScreen());
    ASSERT_NE(settingsScreen, nullptr);
    QLineEdit *field = settingsScreen->aiProviderCard()->apiKeyField();

    const QString printed = StdoutCapture::run([&] {
        field->setFocus();
        QTest::keyClicks(field, key);
        ASSERT_TRUE(field->hasFocus());
        // No Return, no other click: the window is closed with the focus still in the field.
        window->close();
        settle();
    });
    EXPECT_TRUE(app.windows().isEmpty());
    QString stored;
    EXPECT_EQ(credentials.read(QLatin1String(AppSettings::Keys::apiKey), &stored), CredentialStore::Status::ok);
    EXPECT_EQ(stored, key);
    EXPECT_FALSE(printed.contains(key)) << "never logged";
    store.sync();
    EXPECT_FALSE(store.contains(QLatin1String(AppSettings::Keys::apiKey)));
    QFile file(store.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(key.toUtf8())) << "never on disk in the clear";

    // The next window reads it back.
    QWidget *next = app.openWindow();
    EXPECT_EQ(TesmoraApp::mainView(next)->settings().apiKey(), key);
}
