#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/presentation/ActiveTab.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/FakeOllamaService.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTest>

// Saves what a user sees of the settings screen, for review: the window on the Settings tab, and
// the whole column with Ollama chosen against a local server, overwriting on and no keyring, in
// a US English locale.
// Runs only when TESMORA_SCREENSHOT_DIR names a folder (under xvfb-run for a real window).
class SettingsScreenshot : public ScreenTest { };

TEST_F(SettingsScreenshot, WindowAndFullColumn)
{
    const QString dir = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    QDir().mkpath(dir);
    TesmoraApp::applyAppearance(*qApp);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    settings.setCumulativeSpend(0.0123);
    settings.setOutputFolderPath(QStringLiteral("/home/ana/Pictures/Dated"));

    MainView window(manager, settings);
    showOnScreen(window, { 1100, 760 });
    window.setActiveTab(ActiveTab::settings);
    settle();
    ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/settings-window.png")));

    // The whole column, in a window tall enough to show it without scrolling.
    FakeOllamaService ollama;
    ollama.setModels({ QStringLiteral("llava:13b"), QStringLiteral("moondream:latest") });
    settings.setOllamaBaseUrl(ollama.baseUrl());
    settings.setProvider(AIProvider::ollama);
    settings.setOverwriteOriginals(true);
    credentials.setAvailable(false);
    settings.setApiKey(QStringLiteral("session-only"));
    MainView tall(manager, settings);
    showOnScreen(tall, { 1100, 1420 });
    tall.setActiveTab(ActiveTab::settings);
    auto *view = qobject_cast<SettingsView *>(tall.currentScreen());
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->aiProviderCard()->isRefreshingOllama(); }, 10000));
    settle();
    ASSERT_TRUE(tall.grab().save(dir + QStringLiteral("/settings-ollama-overwrite.png")));
}
