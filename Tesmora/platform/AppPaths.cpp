/*
 * Joins the user's generic data and cache locations with the application's folder name. The paths
 * are only composed here; no folder is created.
 */
#include "Tesmora/platform/AppPaths.h"

#include <QStandardPaths>

namespace {
const QString folderName = QStringLiteral("Tesmora");
}

QString AppPaths::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + folderName;
}

QString AppPaths::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + folderName;
}
