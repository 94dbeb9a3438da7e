#include "Tesmora/engine/ImageImporter.h"

#include "Tesmora/platform/LocalPath.h"

#include <QCollator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include <dirent.h>
#include <sys/stat.h>

namespace {

bool statOf(const QByteArray &path, struct stat &status)
{
    // stat, not lstat: symbolic links are followed; a dangling one fails and is left out.
    return !path.isEmpty() && ::stat(path.constData(), &status) == 0;
}

// By bytes, not through QDir: a name that is not valid UTF-8 would not survive QString.
void walkFolder(const QByteArray &path, QList<QUrl> &out, QSet<QByteArray> &walked, const std::stop_token &stop)
{
    if (stop.stop_requested())
        return;
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return;
    const QByteArray real(resolved);
    std::free(resolved);
    if (walked.contains(real))
        return;
    walked.insert(real);

    // An unreadable folder yields nothing.
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return;
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    while (const dirent *entry = ::readdir(dir)) {
        // Dot entries are hidden, and so is everything below a hidden folder.
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray name(entry->d_name);
        const QByteArray child = prefix + name;
        struct stat status;
        if (!statOf(child, status))
            continue;
        if (S_ISDIR(status.st_mode))
            walkFolder(child, out, walked, stop);
        else if (S_ISREG(status.st_mode) && ImageImporter::hasSupportedExtension(LocalPath::display(name)))
            out.append(LocalPath::url(child));
    }
    ::closedir(dir);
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
        const QByteArray path = LocalPath::native(url);
        struct stat status;
        if (!statOf(path, status))
            continue;
        if (S_ISDIR(status.st_mode)) {
            QSet<QByteArray> walked;
            walkFolder(path, out, walked, stop);
        } else if (S_ISREG(status.st_mode) && hasSupportedExtension(url.fileName())) {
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
