#include "Tesmora/engine/metadata/ExiftoolSession.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <memory>
#include <utility>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// A command is a few lines: the pipe takes it at once unless exiftool has stopped reading.
constexpr int kSendTimeoutMs = 5'000;

class Session {
public:
    ~Session()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("-stay_open\nFalse\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool start()
    {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (exiftool.isEmpty())
            return false;
        m_process.setProgram(exiftool);
        // Commands are read from standard input, one argument a line.
        m_process.setArguments(
            { QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"), QStringLiteral("-") });
        // Apart, so that errors are told from the report of what was written.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // At the end of its input exiftool keeps waiting for more, so it must not outlive us if
        // we crash; the signal comes when the thread that started it ends, as the session does.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    bool running() const { return m_process.state() == QProcess::Running; }

    // Hands one command over; its reply is taken by receive().
    void send(const QStringList &arguments)
    {
        // A number of its own for each command: exiftool ends standard output with "{readyN}",
        // and -echo4 puts the same line after the last message on standard error.
        const QByteArray number =
            QByteArray::number(QRandomGenerator::global()->bounded(1'000'000'000)) + QByteArray::number(++m_commands);
        m_marker = "{ready" + number + "}\n";
        QByteArray command;
        for (const QString &argument : arguments)
            command += argument.toUtf8() + '\n';
        command += "-echo4\n" + m_marker + "-execute" + number + '\n';
        m_process.write(command);
        // QProcess writes from its buffer only when it is waited on: a command sent beside
        // another must reach the pipe now.
        m_process.waitForBytesWritten(kSendTimeoutMs);
    }

    bool pending() const { return !m_marker.isEmpty(); }

    std::optional<ExiftoolSession::Reply> receive(int timeoutMs)
    {
        const QByteArray marker = std::exchange(m_marker, QByteArray());
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray output;
        QByteArray messages;
        for (;;) {
            output += m_process.readAllStandardOutput();
            messages += m_process.readAllStandardError();
            const bool outputDone = output.endsWith(marker);
            if (outputDone && messages.endsWith(marker))
                break;
            // Waiting on one channel still buffers the other.
            m_process.setReadChannel(outputDone ? QProcess::StandardError : QProcess::StandardOutput);
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())) && m_process.bytesAvailable() == 0)
                return std::nullopt;
        }
        output.chop(marker.size());
        messages.chop(marker.size());
        return ExiftoolSession::Reply { output, QString::fromUtf8(messages) };
    }

    void stop()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    quint64 m_commands = 0;
    // The end of the reply of the command handed over and not yet received.
    QByteArray m_marker;
};

thread_local std::unique_ptr<Session> t_sessions[2];

// How long a command sent and never collected may take before the lane's next one.
constexpr int kLeftReplyTimeoutMs = 60'000;

std::unique_ptr<Session> &sessionOf(ExiftoolSession::Lane lane)
{
    return t_sessions[lane == ExiftoolSession::Lane::main ? 0 : 1];
}

// A process that missed its time-out may still be busy with the command: never reuse it.
void endSession(std::unique_ptr<Session> &session)
{
    session->stop();
    session.reset();
}

} // namespace

std::optional<ExiftoolSession::Reply> ExiftoolSession::execute(const QStringList &arguments, int timeoutMs, Lane lane)
{
    if (!send(arguments, lane))
        return std::nullopt;
    return collect(lane, timeoutMs);
}

bool ExiftoolSession::send(const QStringList &arguments, Lane lane)
{
    std::unique_ptr<Session> &session = sessionOf(lane);
    if (session && session->pending() && !session->receive(kLeftReplyTimeoutMs))
        endSession(session);
    if (!session || !session->running()) {
        session = std::make_unique<Session>();
        if (!session->start()) {
            session.reset();
            return false;
        }
    }
    session->send(arguments);
    return true;
}

std::optional<ExiftoolSession::Reply> ExiftoolSession::collect(Lane lane, int timeoutMs)
{
    std::unique_ptr<Session> &session = sessionOf(lane);
    if (!session || !session->pending())
        return std::nullopt;
    std::optional<Reply> reply = session->receive(timeoutMs);
    if (!reply)
        endSession(session);
    return reply;
}

bool ExiftoolSession::canCarry(const QString &argument)
{
    return !argument.contains(QLatin1Char('\n')) && !argument.contains(QLatin1Char('\r')) && !argument.isEmpty()
        && !argument.front().isSpace() && !argument.startsWith(QLatin1Char('#'));
}
