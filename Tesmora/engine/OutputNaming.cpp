#include "Tesmora/engine/OutputNaming.h"

#include "Tesmora/engine/DateParser.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

QString OutputNaming::resolveOutputFilename(const QUrl &fileURL, const std::optional<QDateTime> &date,
    const std::optional<QString> &place, FilenamePattern pattern)
{
    const QFileInfo source(fileURL.toLocalFile());
    const QString fileName = source.fileName();
    const QString base = source.completeBaseName();
    const QString ext = source.suffix();
    const QString dot = ext.isEmpty() ? QString() : QStringLiteral(".");

    const QString datePart = date ? DateParser::formatDay(*date).remove(QLatin1Char('-')) : QString();
    QString placeText = place ? placePart(*place) : QString();
    if (!placeText.isEmpty()) {
        // The rest of the name as the pattern builds it; the place gets what the limit leaves.
        const qsizetype rest = (datePart.isEmpty() ? 0 : datePart.toUtf8().size() + 1) + base.toUtf8().size() + 1
            + (dot + ext).toUtf8().size();
        placeText = shortenedToBytes(placeText, kMaxNameBytes - kSuffixReserveBytes - rest);
    }

    switch (pattern) {
    case FilenamePattern::original: return fileName;
    case FilenamePattern::dateAndName:
        if (datePart.isEmpty())
            return fileName;
        return datePart + QLatin1Char('_') + base + dot + ext;
    case FilenamePattern::fullArchive:
        if (datePart.isEmpty() && placeText.isEmpty())
            return fileName;
        if (placeText.isEmpty())
            return datePart + QLatin1Char('_') + base + dot + ext;
        if (datePart.isEmpty())
            return base + QLatin1Char('_') + placeText + dot + ext;
        return datePart + QLatin1Char('_') + base + QLatin1Char('_') + placeText + dot + ext;
    }
    return fileName;
}

QString OutputNaming::shortenedToBytes(const QString &text, qsizetype maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString shortened;
    qsizetype bytes = 0;
    // Whole code points only, so the cut never splits a character's UTF-8 bytes.
    for (const char32_t c : text.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        const qsizetype size = character.toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        shortened += character;
        bytes += size;
    }
    while (shortened.endsWith(QLatin1Char('-')))
        shortened.chop(1);
    return shortened;
}

QString OutputNaming::placePart(const QString &place)
{
    if (place.isEmpty() || place.toLower() == QLatin1String("null"))
        return {};
    QStringList pieces;
    QString piece;
    // Code points, so letters beyond the first plane count as letters.
    for (const char32_t c : place.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            piece += QString::fromUcs4(&c, 1);
        } else if (!piece.isEmpty()) {
            pieces.append(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces.join(QLatin1Char('-'));
}

QString OutputNaming::withSuffix(const QString &name, const QString &suffix)
{
    const QFileInfo info(name);
    if (info.suffix().isEmpty())
        return name + suffix;
    return info.completeBaseName() + suffix + QLatin1Char('.') + info.suffix();
}

OutputDestinations::OutputDestinations(QList<Owner> queue)
    : m_pending(std::move(queue))
{
}

QString OutputDestinations::choose(const QUuid &id, const QUrl &source, const QString &folder, const QString &name)
{
    if (!m_indexed) {
        // On the writer thread: resolving every queued path touches the disk. Sources last: an
        // earlier output queued again as a source belongs to that image, never to its maker.
        for (const Owner &owner : std::as_const(m_pending)) {
            if (owner.output && owner.output->isLocalFile())
                take(owner.output->toLocalFile(), owner.id);
        }
        for (const Owner &owner : std::as_const(m_pending))
            take(owner.source.toLocalFile(), owner.id);
        m_pending.clear();
        m_indexed = true;
    }

    const QString sourcePath = source.toLocalFile();
    const QDir dir(folder);
    QString chosen = name;
    if (sameFile(dir.filePath(chosen), sourcePath))
        chosen = OutputNaming::withSuffix(QFileInfo(sourcePath).fileName(), QStringLiteral("_processed"));
    const QString first = chosen;
    for (int n = 2;; ++n) {
        const QString path = dir.filePath(chosen);
        const QUuid heldBy = holder(path);
        if (!sameFile(path, sourcePath) && (heldBy.isNull() || heldBy == id))
            break;
        chosen = OutputNaming::withSuffix(first, QStringLiteral("_") + QString::number(n));
    }
    const QString destination = dir.filePath(chosen);
    take(destination, id);
    return destination;
}

bool OutputDestinations::sameFile(const QString &a, const QString &b)
{
    const QString idA = identityKey(a);
    const QString idB = identityKey(b);
    if (!idA.isEmpty() && !idB.isEmpty())
        return idA == idB;
    return pathKey(a) == pathKey(b);
}

QUuid OutputDestinations::holder(const QString &path) const
{
    const QString identity = identityKey(path);
    if (!identity.isEmpty()) {
        if (const auto it = m_holders.constFind(identity); it != m_holders.cend())
            return *it;
    }
    return m_holders.value(pathKey(path));
}

void OutputDestinations::take(const QString &path, const QUuid &id)
{
    // Both keys: the file may not exist yet (a name taken in this pass before its write), and
    // an existing file may be reached by another name.
    m_holders.insert(pathKey(path), id);
    const QString identity = identityKey(path);
    if (!identity.isEmpty())
        m_holders.insert(identity, id);
}

QString OutputDestinations::pathKey(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return (canonical.isEmpty() ? QDir::cleanPath(folder) : canonical) + QLatin1Char('/') + info.fileName();
}

QString OutputDestinations::identityKey(const QString &path)
{
    struct stat status { };
    // stat, not lstat: a destination that is a link is written through to its target.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("inode:%1:%2").arg(status.st_dev).arg(status.st_ino);
}
