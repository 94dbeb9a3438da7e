#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// exiftool kept running between calls (its -stay_open mode), so that writing many files pays
// its start-up once instead of once per file. One process per calling thread and lane, because a
// process object belongs to the thread that made it; it ends with that thread.
class ExiftoolSession {
public:
    // A second process of the thread runs a command beside the first one's (a listing of the
    // source while its output is written), so that a file's two commands cost as long as one.
    enum class Lane { main, side };

    struct Reply {
        // Standard output as it came.
        QByteArray output;
        // Standard error, kept apart: exiftool's warnings and errors.
        QString messages;
    };

    ExiftoolSession() = delete;

    // Runs one command, or answers absent when exiftool is missing, could not start, or did not
    // answer within the time-out (it is then ended and never used again). Arguments travel one
    // per line: each must pass canCarry().
    static std::optional<Reply> execute(const QStringList &arguments, int timeoutMs, Lane lane = Lane::main);

    // The same in two halves: send() hands the command over and returns at once, false when
    // exiftool could not start; collect() waits for its reply. A command sent and never collected
    // is waited for, and its reply dropped, before the lane's next one.
    static bool send(const QStringList &arguments, Lane lane);
    static std::optional<Reply> collect(Lane lane, int timeoutMs);

    // True when an argument can travel in a command unchanged: no line break, not empty and no
    // white space at its start (exiftool drops those; it keeps white space at the end), and not
    // read by exiftool as a comment.
    static bool canCarry(const QString &argument);
};
