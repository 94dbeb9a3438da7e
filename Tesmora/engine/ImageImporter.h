#pragma once

#include "Tesmora/engine/EngineServices.h"
#include "Tesmora/model/ImageItem.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <stop_token>

class QCollator;
class QThreadPool;

// The file-system half of an import, run off the GUI thread: finds the image files among
// dropped files and folders and reads each new one (stored position, content hash) in
// parallel. It never touches the queue; the engine publishes what it returns.
class ImageImporter {
public:
    static const QStringList &supportedExtensions();
    // The text after the last dot of the last path component, matched in any letter case.
    static bool hasSupportedExtension(const QString &fileName);

    // Candidates in the order found: a file as given, a folder walked at any depth with hidden
    // entries left out. Only regular files are taken: a folder named "trip.jpg" is walked, and
    // a pipe or device is never opened (reading one could block the import for ever). Symbolic
    // links are followed, but within one dropped folder each real folder is walked once, so a
    // link back up the tree ends.
    static QList<QUrl> collectCandidates(const QList<QUrl> &urls, std::stop_token stop = {});

    // New pending items for the candidates not in `queued`, read on `pool` and sorted by file
    // name. A repeat within one call gives one item per occurrence.
    static QList<ImageItem> importNew(const QList<QUrl> &urls, const QSet<QUrl> &queued, const EngineServices &services,
        QThreadPool *pool, std::stop_token stop = {});

    // The locale's natural file-name order: letter case ignored, digit runs by value.
    static QCollator fileNameCollator();
    // Stable.
    static void sortByFileName(QList<ImageItem> &items);
};
