#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// exiftool kept running between calls (its -stay_open mode), so that writing many files pays
// its start-up once instead of once per file. One process per calling thread, because a
// process object belongs to the thread that made it; it ends with that thread.
class ExiftoolSession {
public:
    ExiftoolSession() = delete;

    // Runs one command and answers everything it printed (standard output and error), or
    // absent when exiftool is missing, could not start, or did not answer within the time-out
    // (it is then ended). Arguments travel one per line: none may hold a line break, and
    // none should start or end with white space.
    static std::optional<QString> execute(const QStringList &arguments, int timeoutMs);

    // True when an argument can travel in a command unchanged.
    static bool canCarry(const QString &argument);
};
