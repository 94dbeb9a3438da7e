#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// While it lives, "exiftool" found on PATH is tests/support/exiftool-standin in the given mode.
// Only processes started after it is made use it: run the code under test on a new thread,
// whose exiftool session is its own.
class ExiftoolStandIn {
public:
    explicit ExiftoolStandIn(const char *mode);
    ~ExiftoolStandIn();

    ExiftoolStandIn(const ExiftoolStandIn &) = delete;
    ExiftoolStandIn &operator=(const ExiftoolStandIn &) = delete;

    // The stand-in processes started so far, in order.
    QList<pid_t> processes() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
    QByteArray m_savedMode;
    QByteArray m_savedDir;
};
