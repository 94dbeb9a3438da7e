// Test entry shared by every test program: an application object for Qt, and a private home so
// that no test reads or writes the user's settings, cache or keyring.
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/style/Animations.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("TESMORA_TEST_KEEP_HOME")) {
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    }

    MetadataWriter::initialize();
    QApplication app(argc, argv);
    // Animations end as they start; the tests of an animation step it with a manual driver.
    Animations::setDurationScale(0);
    QApplication::setOrganizationName(QStringLiteral("Tesmora"));
    QApplication::setApplicationName(QStringLiteral("Tesmora"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
