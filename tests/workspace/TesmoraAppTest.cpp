#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/AppearanceScope.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMap>

#include <gtest/gtest.h>

namespace {

QString entryPath(const QString &desktopFileName)
{
    return QStringLiteral(TESMORA_SOURCE_DIR "/data/desktop/") + desktopFileName + QStringLiteral(".desktop");
}

// The keys of the entry's [Desktop Entry] group; an empty map when the file cannot be read.
QMap<QString, QString> desktopEntry(const QString &path)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inside = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'['))
            inside = line == QStringLiteral("[Desktop Entry]");
        else if (inside && line.contains(u'='))
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return keys;
}

// The launcher pairs a running window with its entry by the Wayland app id (the desktop file
// name) or, on X11, by StartupWMClass against the window class (the application name).
TEST(TesmoraApp, IdentityNamesTheDesktopEntryAndItsWindowClass)
{
    TesmoraApp::applyIdentity();
    const QString id = QGuiApplication::desktopFileName();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(id.endsWith(QStringLiteral(".desktop")));
    const QMap<QString, QString> entry = desktopEntry(entryPath(id));
    ASSERT_FALSE(entry.isEmpty()) << "no entry at " << entryPath(id).toStdString();
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Tesmora"));
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), id);
}

class TesmoraAppAppearance : public ::testing::Test {
protected:
    AppearanceScope appearance;
};

TEST_F(TesmoraAppAppearance, WindowsShowTheIconTheLauncherShows)
{
    TesmoraApp::applyAppearance(*qApp);
    const QString installed = QStringLiteral(TESMORA_SOURCE_DIR "/data/desktop/" TESMORA_APP_ID ".svg");
    ASSERT_TRUE(QFile::exists(installed));
    for (const int side : { 16, 48, 128 }) {
        const QImage window = QApplication::windowIcon().pixmap(side).toImage();
        const QImage launcher = QIcon(installed).pixmap(side).toImage();
        ASSERT_FALSE(window.isNull()) << side;
        EXPECT_EQ(window, launcher) << side;
    }
}

} // namespace
