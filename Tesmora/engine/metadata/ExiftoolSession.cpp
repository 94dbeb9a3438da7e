#include "Tesmora/engine/metadata/ExiftoolSession.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>

namespace {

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

    std::optional<ExiftoolSession::Reply> execute(const QStringList &arguments, int timeoutMs)
    {
        // A number of its own for each command: exiftool ends standard output with "{readyN}",
        // and -echo4 puts the same line after the last message on standard error.
        const QByteArray number =
            QByteArray::number(QRandomGenerator::global()->bounded(1'000'000'000)) + QByteArray::number(++m_commands);
        const QByteArray marker = "{ready" + number + "}\n";
        QByteArray command;
        for (const QString &argument : arguments)
            command += argument.toUtf8() + '\n';
        command += "-echo4\n" + marker + "-execute" + number + '\n';
        m_process.write(command);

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
};

thread_local std::unique_ptr<Session> t_session;

} // namespace

std::optional<ExiftoolSession::Reply> ExiftoolSession::execute(const QStringList &arguments, int timeoutMs)
{
    if (!t_session || !t_session->running()) {
        t_session = std::make_unique<Session>();
        if (!t_session->start()) {
            t_session.reset();
            return std::nullopt;
        }
    }
    std::optional<Reply> reply = t_session->execute(arguments, timeoutMs);
    if (!reply) {
        // A process that missed its time-out may still be busy with the command: never reuse it.
        t_session->stop();
        t_session.reset();
    }
    return reply;
}

bool ExiftoolSession::canCarry(const QString &argument)
{
    return !argument.contains(QLatin1Char('\n')) && !argument.contains(QLatin1Char('\r')) && !argument.isEmpty()
        && !argument.front().isSpace() && !argument.startsWith(QLatin1Char('#'));
}
