#include "Tesmora/engine/OutputNaming.h"

#include "Tesmora/engine/DateParser.h"
#include "Tesmora/platform/LocalPath.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Base and extension as QFileInfo splits a name: at its last dot.
std::pair<QByteArray, QByteArray> splitName(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return { name, QByteArray() };
    return { name.left(dot), name.mid(dot + 1) };
}

// The length of the UTF-8 character at `at`; 1 for a byte that starts none.
qsizetype characterLength(const QByteArray &text, qsizetype at)
{
    const uchar lead = uchar(text[at]);
    const qsizetype length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (length == 1 || at + length > text.size())
        return 1;
    for (qsizetype i = 1; i < length; ++i) {
        if ((uchar(text[at + i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

QByteArray joined(const QByteArray &base, const QByteArray &ext)
{
    return ext.isEmpty() ? base : base + '.' + ext;
}

} // namespace

QByteArray OutputNaming::resolveOutputName(const QUrl &fileURL, const std::optional<QDateTime> &date,
    const std::optional<QString> &place, FilenamePattern pattern)
{
    const QByteArray fileName = LocalPath::fileName(LocalPath::native(fileURL));
    // Neither part is read: a pass over an archive names each file without them.
    if (pattern == FilenamePattern::original)
        return fileName;
    auto [base, ext] = splitName(fileName);
    const QByteArray dotExt = ext.isEmpty() ? QByteArray() : '.' + ext;

    const QByteArray datePart = date ? DateParser::formatDay(*date).remove(QLatin1Char('-')).toLatin1() : QByteArray();
    QString placeText = place ? placePart(*place) : QString();
    if (!placeText.isEmpty()) {
        // The rest of the name as the pattern builds it; the place gets what the limit leaves.
        const qsizetype rest = (datePart.isEmpty() ? 0 : datePart.size() + 1) + base.size() + 1 + dotExt.size();
        placeText = shortenedToBytes(placeText, kMaxNameBytes - kSuffixReserveBytes - rest);
    }
    const QByteArray placeBytes = placeText.toUtf8();

    QByteArray prefix;
    QByteArray suffix;
    switch (pattern) {
    case FilenamePattern::original: return fileName;
    case FilenamePattern::dateAndName:
        if (datePart.isEmpty())
            return fileName;
        prefix = datePart + '_';
        break;
    case FilenamePattern::fullArchive:
        if (datePart.isEmpty() && placeBytes.isEmpty())
            return fileName;
        if (!datePart.isEmpty())
            prefix = datePart + '_';
        if (!placeBytes.isEmpty())
            suffix = '_' + placeBytes;
        break;
    }
    // A long source name: its base gives way to the date, never the other way round.
    const qsizetype room = kMaxNameBytes - prefix.size() - suffix.size() - dotExt.size();
    if (base.size() > room && room > 0)
        base = shortenedName(base, room);
    return prefix + base + suffix + dotExt;
}

QString OutputNaming::resolveOutputFilename(const QUrl &fileURL, const std::optional<QDateTime> &date,
    const std::optional<QString> &place, FilenamePattern pattern)
{
    return LocalPath::display(resolveOutputName(fileURL, date, place, pattern));
}

QByteArray OutputNaming::shortenedName(const QByteArray &name, qsizetype maxBytes)
{
    qsizetype at = 0;
    while (at < name.size()) {
        const qsizetype length = characterLength(name, at);
        if (at + length > maxBytes)
            break;
        at += length;
    }
    return name.left(at);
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

QByteArray OutputNaming::withSuffix(const QByteArray &name, const QByteArray &suffix)
{
    auto [base, ext] = splitName(name);
    const qsizetype room = kMaxNameBytes - suffix.size() - (ext.isEmpty() ? 0 : ext.size() + 1);
    if (base.size() > room && room > 0)
        base = shortenedName(base, room);
    return joined(base + suffix, ext);
}

QString OutputNaming::withSuffix(const QString &name, const QString &suffix)
{
    return LocalPath::display(withSuffix(QFile::encodeName(name), QFile::encodeName(suffix)));
}

namespace {

QByteArray filePath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray identityKey(const QByteArray &path)
{
    struct stat status { };
    // stat, not lstat: a destination that is a link is written through to its target.
    if (path.isEmpty() || ::stat(path.constData(), &status) != 0)
        return {};
    return "inode:" + QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino));
}

} // namespace

// The keys of the files a pass (or one comparison) asks about, each folder resolved once while
// its files come one after another: they mostly do, and resolving it costs a look-up per
// component.
class OutputDestinations::KeyReader {
public:
    Keys keys(const QByteArray &path) { return { identityKey(path), pathKey(path) }; }

private:
    QByteArray pathKey(const QByteArray &path)
    {
        const QByteArray full = LocalPath::absolute(path);
        const QByteArray folder = LocalPath::folder(full);
        if (!m_folder || *m_folder != folder) {
            char *resolved = ::realpath(folder.constData(), nullptr);
            m_canonical = resolved ? QByteArray(resolved) : LocalPath::cleanPath(folder);
            std::free(resolved);
            m_folder = folder;
        }
        return filePath(m_canonical, LocalPath::fileName(full));
    }

    std::optional<QByteArray> m_folder;
    QByteArray m_canonical;
};

OutputDestinations::OutputDestinations(QList<Owner> queue)
    : m_pending(std::move(queue))
    , m_reader(std::make_unique<KeyReader>())
{
}

OutputDestinations::~OutputDestinations() = default;

QByteArray OutputDestinations::choose(
    const QUuid &id, const QUrl &source, const QByteArray &folder, const QByteArray &name)
{
    KeyReader &reader = *m_reader;
    if (!m_indexed) {
        // On the writer thread: resolving every queued path touches the disk. Sources last: an
        // earlier output queued again as a source belongs to that image, never to its maker.
        for (const Owner &owner : std::as_const(m_pending)) {
            if (owner.output && owner.output->isLocalFile())
                take(reader.keys(LocalPath::native(*owner.output)), owner.id);
        }
        for (const Owner &owner : std::as_const(m_pending))
            take(reader.keys(LocalPath::native(owner.source)), owner.id);
        m_pending.clear();
        m_indexed = true;
    }

    const QByteArray sourcePath = LocalPath::native(source);
    const Keys sourceKeys = reader.keys(sourcePath);
    QByteArray chosen = name;
    // A copy named as its source beside it is the source: looked at once.
    const QByteArray firstPath = filePath(folder, chosen);
    Keys keys = firstPath == sourcePath ? sourceKeys : reader.keys(firstPath);
    if (sameFile(keys, sourceKeys)) {
        chosen = OutputNaming::withSuffix(LocalPath::fileName(sourcePath), QByteArrayLiteral("_processed"));
        keys = reader.keys(filePath(folder, chosen));
    }
    const QByteArray first = chosen;
    for (int n = 2;; ++n) {
        const QUuid heldBy = holder(keys);
        if (!sameFile(keys, sourceKeys) && (heldBy.isNull() || heldBy == id))
            break;
        chosen = OutputNaming::withSuffix(first, '_' + QByteArray::number(n));
        keys = reader.keys(filePath(folder, chosen));
    }
    take(keys, id);
    return filePath(folder, chosen);
}

QString OutputDestinations::choose(const QUuid &id, const QUrl &source, const QString &folder, const QString &name)
{
    return LocalPath::display(
        choose(id, source, QFile::encodeName(QDir(folder).path()), QFile::encodeName(name)));
}

bool OutputDestinations::sameFile(const QString &a, const QString &b)
{
    return sameFile(QFile::encodeName(a), QFile::encodeName(b));
}

bool OutputDestinations::sameFile(const QByteArray &a, const QByteArray &b)
{
    KeyReader reader;
    return sameFile(reader.keys(a), reader.keys(b));
}

bool OutputDestinations::sameFile(const Keys &a, const Keys &b)
{
    if (!a.identity.isEmpty() && !b.identity.isEmpty())
        return a.identity == b.identity;
    return a.path == b.path;
}

QUuid OutputDestinations::holder(const Keys &keys) const
{
    if (!keys.identity.isEmpty()) {
        if (const auto it = m_holders.constFind(keys.identity); it != m_holders.cend())
            return *it;
    }
    return m_holders.value(keys.path);
}

void OutputDestinations::take(const Keys &keys, const QUuid &id)
{
    // Both keys: the file may not exist yet (a name taken in this pass before its write), and
    // an existing file may be reached by another name.
    m_holders.insert(keys.path, id);
    if (!keys.identity.isEmpty())
        m_holders.insert(keys.identity, id);
}
