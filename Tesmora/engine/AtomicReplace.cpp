#include "Tesmora/engine/AtomicReplace.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_hookMutex;
AtomicReplace::BeforeReplaceHook g_beforeReplaceHook;

// A new, empty file beside the destination, created exclusively so nothing else is reused.
std::optional<QString> createTemporaryFile(const QString &folder, const QString &suffix, QFile &file)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral(".tesmora-%1%2")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                 .arg(suffix);
        file.setFileName(QDir(folder).filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        // Only a name already taken is worth another try; a missing or read-only folder is not.
        if (!QFileInfo::exists(file.fileName()))
            return std::nullopt;
    }
    return std::nullopt;
}

bool syncToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return ::fdatasync(file.handle()) == 0;
}

// The file a destination path names: writing through a symbolic link replaces its target,
// not the link.
QString resolvedDestination(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
}

} // namespace

AtomicReplace::AtomicReplace(const QString &destination)
    : m_destination(resolvedDestination(destination))
{
}

AtomicReplace::~AtomicReplace()
{
    if (m_temporaryPath.isEmpty() || m_committed)
        return;
    m_temporary.close();
    QFile::remove(m_temporaryPath);
}

bool AtomicReplace::create(const QString &suffix)
{
    const std::optional<QString> path =
        createTemporaryFile(QFileInfo(m_destination).absolutePath(), suffix, m_temporary);
    if (!path)
        return false;
    m_temporaryPath = *path;
    struct stat existing;
    if (::stat(QFile::encodeName(m_destination).constData(), &existing) == 0)
        m_replacedMode = existing.st_mode;
    return true;
}

bool AtomicReplace::write(const QByteArray &bytes)
{
    if (m_temporary.write(bytes) != bytes.size() || !m_temporary.flush())
        return false;
    m_temporary.close();
    return true;
}

bool AtomicReplace::syncIfReplacing()
{
    // A replaced file (an original, when overwriting) must never be lost to a crash right after
    // the rename, so its successor is on disk first; a new file risks nothing of the user's.
    return !m_replacedMode || syncToDisk(m_temporaryPath);
}

bool AtomicReplace::commit()
{
    BeforeReplaceHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_beforeReplaceHook;
    }
    if (hook && !hook(m_temporaryPath))
        return false;
    // The replaced file keeps its permissions; a new one gets the usual ones for new files. They
    // are set last, so that a read-only original's successor can still be written and synced.
    if (m_replacedMode && ::chmod(QFile::encodeName(m_temporaryPath).constData(), *m_replacedMode & 07777) != 0)
        return false;
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(m_destination).constData()) != 0)
        return false;
    m_committed = true;
    return true;
}

void AtomicReplace::setBeforeReplaceHookForTesting(BeforeReplaceHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeReplaceHook = std::move(hook);
}
