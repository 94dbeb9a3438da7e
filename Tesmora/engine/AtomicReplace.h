#pragma once

#include <QFile>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

// A file that takes the place of its destination in one rename(2), or not at all: it is written
// to a new temporary file in the destination's folder, which goes again unless commit()
// succeeds, so a failure leaves the destination as it was.
class AtomicReplace {
public:
    // Called with the finished temporary file just before it replaces the destination;
    // answering false fails the commit there.
    using BeforeReplaceHook = std::function<bool(const QString &temporaryPath)>;

    // A destination that is a symbolic link has its target replaced, not the link.
    explicit AtomicReplace(const QString &destination);
    ~AtomicReplace();

    AtomicReplace(const AtomicReplace &) = delete;
    AtomicReplace &operator=(const AtomicReplace &) = delete;

    // Creates the temporary file, empty and exclusively, with a name ending in `suffix`.
    bool create(const QString &suffix);
    // Only after create() succeeded.
    const QString &temporaryPath() const { return m_temporaryPath; }

    // Writes the bytes and closes the temporary file.
    bool write(const QByteArray &bytes);
    // Puts the temporary file on disk when it is to replace an existing file.
    bool syncIfReplacing();
    // Gives the temporary file the replaced file's permissions and renames it over the destination.
    bool commit();

    static void setBeforeReplaceHookForTesting(BeforeReplaceHook hook);

private:
    QString m_destination;
    QFile m_temporary;
    QString m_temporaryPath;
    // The permission bits of the file being replaced; absent when the destination is new.
    std::optional<mode_t> m_replacedMode;
    bool m_committed = false;
};
