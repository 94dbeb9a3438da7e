/*
 * Holds the icon table to the bundled resources: listed symbols are unique and open as SVG files,
 * and the process statuses named here map to symbols that resolve to a path.
 */
#include "Tesmora/platform/Icons.h"
#include "Tesmora/model/ProcessStatus.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(Icons, EverySymbolOfTheTableHasABundledSvg)
{
    const QStringList names = Icons::symbolNames();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "a symbol listed twice";
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = Icons::resourcePath(name);
        // An ASSERT ends the whole test, so the first symbol with a wrong path or no file hides
        // the ones after it; the trace names it.
        ASSERT_TRUE(path.startsWith(QStringLiteral(":/icons/")));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("<svg"));
    }
}

TEST(Icons, StatusIconsAreInTheTableAndUnknownNamesAreNot)
{
    const ProcessStatus statuses[] = { ProcessStatus::pending, ProcessStatus::processing, ProcessStatus::callingAPI,
        ProcessStatus::geocoding, ProcessStatus::analyzed, ProcessStatus::writing, ProcessStatus::completed,
        ProcessStatus::failed };
    for (ProcessStatus s : statuses) {
        SCOPED_TRACE(iconName(s).toStdString());
        EXPECT_FALSE(Icons::resourcePath(iconName(s)).isEmpty());
    }
    EXPECT_EQ(Icons::resourcePath(QStringLiteral("sparkles")), QStringLiteral(":/icons/lucide/sparkles.svg"));
    // Lookup is case-sensitive, and a name outside the table gives an empty path, not a made-up
    // one.
    EXPECT_TRUE(Icons::resourcePath(QStringLiteral("Sparkles")).isEmpty());
    EXPECT_TRUE(Icons::resourcePath(QString()).isEmpty());
}

} // namespace
