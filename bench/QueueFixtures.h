#pragma once

// What the queue benchmarks share: the heap in use and a queue of plain items.
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/platform/MemoryCredentialStore.h"

#include <QList>
#include <QSettings>
#include <QTemporaryDir>

#include <malloc.h>

// Large blocks (the queue's arrays) are mapped apart from the heap: both count.
inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// `count` pending items in albums of 500, each with its own content hash.
inline QList<ImageItem> benchQueue(int count)
{
    QList<ImageItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImageItem item(QUrl::fromLocalFile(
            QStringLiteral("/photos/album %1/IMG_%2.jpg").arg(i / 500).arg(i, 5, 10, QLatin1Char('0'))));
        item.cacheHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
        items.append(std::move(item));
    }
    return items;
}

// Settings of their own, in a temporary file, with no keyring and no map tiles.
struct BenchSettings {
    QTemporaryDir dir;
    QSettings store { dir.filePath(QStringLiteral("t.ini")), QSettings::IniFormat };
    MemoryCredentialStore credentials;
    AppSettings settings { &store, &credentials };
    BenchSettings() { settings.setMapTileUrl(QString()); }
};
