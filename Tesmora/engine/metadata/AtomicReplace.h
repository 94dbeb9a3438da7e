#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

// A file that takes the place of its destination in one rename(2), or not at all. Its data goes
// to an unnamed file in the destination's folder (O_TMPFILE), which gets a name only once it is
// complete, synced and read back, just before the rename; so a crash leaves no partial copy
// behind. Where the file system has no unnamed files, a named ".part" file is used instead.
// Leftovers of a crash in that last step carry our own naming and are removed by the first
// write into their folder; a live writer's temporary file is locked, so it is never taken for one.
class AtomicReplace {
public:
    // Called with the finished temporary file, now named, just before it replaces the
    // destination; answering false fails the commit there.
    using BeforeReplaceHook = std::function<bool(const QString &temporaryPath)>;

    // The destination as the file system knows it, byte for byte. A destination that is a
    // symbolic link has the file at the end of its chain of links replaced, and no link.
    explicit AtomicReplace(const QByteArray &destination);
    explicit AtomicReplace(const QString &destination);
    ~AtomicReplace();

    AtomicReplace(const AtomicReplace &) = delete;
    AtomicReplace &operator=(const AtomicReplace &) = delete;

    // Creates the empty temporary file; first removes our leftovers in the folder, once per
    // folder and process.
    bool create();
    // A path that opens the temporary file for reading, until commit().
    QString readablePath() const;

    bool write(const QByteArray &bytes);
    // Puts the temporary file on disk when it is to replace an existing file.
    bool syncIfReplacing();
    // Gives the temporary file the replaced file's permissions, a name, and renames it over the
    // destination.
    bool commit();

    // The system's reason for the last step that failed; empty when none was given.
    QString systemReason() const;

    // Whether a file name is one of our temporary files.
    static bool isTemporaryName(const QString &name);
    // Removes our temporary files in `folder` that no live writer holds; answers how many.
    static int removeLeftovers(const QByteArray &folder);
    static int removeLeftovers(const QString &folder);

    static void setBeforeReplaceHookForTesting(BeforeReplaceHook hook);

private:
    bool fail();

    // Empty when the destination's links lead nowhere.
    QByteArray m_destination;
    QByteArray m_folder;
    int m_fd = -1;
    // Set while the temporary file has a name: from creation for a ".part" file, from the
    // link in commit() for an unnamed one.
    QByteArray m_namedPath;
    bool m_unnamed = false;
    // The permission bits of the file being replaced; absent when the destination is new.
    std::optional<mode_t> m_replacedMode;
    int m_errno = 0;
};
