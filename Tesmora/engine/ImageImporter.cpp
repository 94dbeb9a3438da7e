#include "Tesmora/engine/ImageImporter.h"

#include <QCollator>
#include <QDirIterator>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <numeric>

namespace {

void walkFolder(const QString &path, QList<QUrl> &out, QSet<QString> &walked, const std::stop_token &stop)
{
    if (stop.stop_requested())
        return;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || walked.contains(real))
        return;
    walked.insert(real);

    // Without QDir::Hidden, dot entries (and so everything below a hidden folder) are left
    // out; without QDir::System, dangling links are too. An unreadable folder yields nothing.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            walkFolder(info.filePath(), out, walked, stop);
        else if (info.isFile() && ImageImporter::hasSupportedExtension(info.fileName()))
            out.append(QUrl::fromLocalFile(info.filePath()));
    }
}

} // namespace

const QStringList &ImageImporter::supportedExtensions()
{
    static const QStringList list { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("gif") };
    return list;
}

bool ImageImporter::hasSupportedExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return supportedExtensions().contains(fileName.mid(dot + 1).toLower());
}

QList<QUrl> ImageImporter::collectCandidates(const QList<QUrl> &urls, std::stop_token stop)
{
    QList<QUrl> out;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (info.isDir()) {
            QSet<QString> walked;
            walkFolder(path, out, walked, stop);
        } else if (info.isFile() && hasSupportedExtension(url.fileName())) {
            out.append(url);
        }
    }
    return out;
}

QList<ImageItem> ImageImporter::importNew(const QList<QUrl> &urls, const QSet<QUrl> &queued,
    const EngineServices &services, QThreadPool *pool, std::stop_token stop)
{
    QList<ImageItem> items;
    for (const QUrl &candidate : collectCandidates(urls, stop)) {
        if (!queued.contains(candidate))
            items.append(ImageItem(candidate));
    }
    QtConcurrent::blockingMap(pool, items, [&services, &stop](ImageItem &item) {
        if (stop.stop_requested())
            return;
        if (const auto position = services.readExistingCoordinates(item.fileURL())) {
            item.existingLatitude = position->first;
            item.existingLongitude = position->second;
        }
        item.cacheHash = services.computeHash(item.fileURL()).value_or(QString());
    });
    sortByFileName(items);
    return items;
}

QCollator ImageImporter::fileNameCollator()
{
    // Qt collates the C locale (LANG=C, C.UTF-8) by code point and ignores the numeric mode
    // there; a neutral English collation keeps the natural order for such sessions.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void ImageImporter::sortByFileName(QList<ImageItem> &items)
{
    // Sort keys make each comparison a byte compare; a drop of thousands of files sorts fast.
    const QCollator collator = fileNameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(items.size());
    for (const ImageItem &item : items)
        keys.push_back(collator.sortKey(item.fileName()));
    std::vector<qsizetype> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    QList<ImageItem> sorted;
    sorted.reserve(items.size());
    for (qsizetype i : order)
        sorted.append(std::move(items[i]));
    items = std::move(sorted);
}
