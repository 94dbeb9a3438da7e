#include "Tesmora/engine/metadata/AtomicReplace.h"

#include "Tesmora/platform/LocalPath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
AtomicReplace::BeforeReplaceHook g_beforeReplaceHook;
QSet<QByteArray> g_sweptFolders;

// Links followed at most, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

// A ".part" file is named from its creation on and locked a moment later; one younger than this
// may be a live writer's that is not locked yet.
constexpr qint64 kPartGraceSeconds = 60;

QByteArray randomPath(const QByteArray &folder, const char *suffix)
{
    return folder + '/'
        + QStringLiteral(".tesmora-%1%2")
              .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
              .arg(QLatin1String(suffix))
              .toLatin1();
}

QString procPath(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The file a destination path names: writing through symbolic links replaces the file at the
// end of the chain, however long, and no link on the way. A target that does not exist yet is
// where the new file goes. Absent for a chain that does not end.
std::optional<QByteArray> resolvedDestination(const QByteArray &path)
{
    QByteArray current = LocalPath::absolute(path);
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat status;
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            return std::nullopt;
        target.truncate(length);
        // A relative target counts from the link's folder; the kernel resolves its "..".
        current = target.startsWith('/') ? target : LocalPath::folder(current) + '/' + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

void sweepOnce(const QByteArray &folder)
{
    char *resolved = ::realpath(folder.constData(), nullptr);
    const QByteArray key = resolved ? QByteArray(resolved) : QByteArray();
    std::free(resolved);
    {
        std::lock_guard lock(g_mutex);
        if (key.isEmpty() || g_sweptFolders.contains(key))
            return;
        g_sweptFolders.insert(key);
    }
    AtomicReplace::removeLeftovers(folder);
}

} // namespace

AtomicReplace::AtomicReplace(const QByteArray &destination)
{
    const std::optional<QByteArray> resolved = resolvedDestination(destination);
    if (!resolved) {
        m_errno = errno;
        return;
    }
    m_destination = *resolved;
    m_folder = LocalPath::folder(m_destination);
}

AtomicReplace::AtomicReplace(const QString &destination)
    : AtomicReplace(QFile::encodeName(destination))
{
}

AtomicReplace::~AtomicReplace()
{
    if (!m_namedPath.isEmpty())
        ::unlink(m_namedPath.constData());
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AtomicReplace::fail()
{
    m_errno = errno;
    return false;
}

bool AtomicReplace::create()
{
    if (m_destination.isEmpty())
        return false;
    sweepOnce(m_folder);
    // 0666 and the umask: the usual permissions of a new file.
    m_fd = ::open(m_folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    m_unnamed = m_fd >= 0;
    if (!m_unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail();
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            const QByteArray path = randomPath(m_folder, ".part");
            m_fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (m_fd >= 0)
                m_namedPath = path;
            else if (errno != EEXIST)
                return fail();
        }
        if (m_fd < 0)
            return fail();
    }
    // Held until the file is gone or renamed, so removeLeftovers() never takes it.
    if (::flock(m_fd, LOCK_EX) != 0)
        return fail();
    struct stat existing;
    if (::stat(m_destination.constData(), &existing) == 0)
        m_replacedMode = existing.st_mode;
    return true;
}

QString AtomicReplace::readablePath() const
{
    // Also for a named file: its folder's name need not be valid UTF-8.
    return procPath(m_fd);
}

bool AtomicReplace::write(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail();
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicReplace::syncIfReplacing()
{
    // A replaced file (an original, when overwriting) must never be lost to a crash right after
    // the rename, so its successor is on disk first; a new file risks nothing of the user's.
    return !m_replacedMode || ::fdatasync(m_fd) == 0 || fail();
}

bool AtomicReplace::commit()
{
    // The replaced file keeps its permissions. They are set last, so that a read-only
    // original's successor could still be written.
    if (m_replacedMode && ::fchmod(m_fd, *m_replacedMode & 07777) != 0)
        return fail();
    if (m_unnamed) {
        for (int attempt = 0; attempt < 16 && m_namedPath.isEmpty(); ++attempt) {
            const QByteArray path = randomPath(m_folder, ".tmp");
            if (::linkat(AT_FDCWD, QFile::encodeName(procPath(m_fd)).constData(), AT_FDCWD, path.constData(),
                    AT_SYMLINK_FOLLOW)
                == 0)
                m_namedPath = path;
            else if (errno != EEXIST)
                return fail();
        }
        if (m_namedPath.isEmpty())
            return fail();
    }
    BeforeReplaceHook hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_beforeReplaceHook;
    }
    if (hook && !hook(LocalPath::display(m_namedPath)))
        return false;
    if (::rename(m_namedPath.constData(), m_destination.constData()) != 0)
        return fail();
    m_namedPath.clear();
    return true;
}

QString AtomicReplace::systemReason() const
{
    return m_errno == 0 ? QString() : QString::fromLocal8Bit(std::strerror(m_errno));
}

bool AtomicReplace::isTemporaryName(const QString &name)
{
    // Also the names of earlier versions, which had exiftool edit a named copy in place.
    static const QRegularExpression pattern(
        QStringLiteral("^\\.tesmora-[0-9a-f]{16}\\.(tmp|part|heic)(_exiftool_tmp)?$"));
    return pattern.match(name).hasMatch();
}

int AtomicReplace::removeLeftovers(const QString &folder)
{
    return removeLeftovers(QFile::encodeName(folder));
}

int AtomicReplace::removeLeftovers(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isTemporaryName(QString::fromLatin1(name)))
            names.append(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        const bool fresh = name.endsWith(".part")
            && (::fstat(fd, &status) != 0 || QDateTime::currentSecsSinceEpoch() - status.st_mtime < kPartGraceSeconds);
        // Unlocked: its writer is gone. Checked on the same file that is then removed.
        if (!fresh && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat now;
            if (::lstat(path.constData(), &now) == 0 && now.st_ino == status.st_ino && now.st_dev == status.st_dev
                && ::unlink(path.constData()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}

void AtomicReplace::setBeforeReplaceHookForTesting(BeforeReplaceHook hook)
{
    std::lock_guard lock(g_mutex);
    g_beforeReplaceHook = std::move(hook);
}
