#include "Tesmora/engine/ExiftoolSession.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>

namespace {

const QByteArray kReady = QByteArrayLiteral("{ready}\n");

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
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // At the end of its input exiftool keeps waiting for more, so it must not outlive us if
        // we crash; the signal comes when the thread that started it ends, as the session does.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    bool running() const { return m_process.state() == QProcess::Running; }

    std::optional<QString> execute(const QStringList &arguments, int timeoutMs)
    {
        QByteArray command;
        for (const QString &argument : arguments)
            command += argument.toUtf8() + '\n';
        command += "-execute\n";
        m_process.write(command);

        const QDeadlineTimer deadline(timeoutMs);
        QByteArray output;
        while (!output.endsWith(kReady)) {
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())) && m_process.bytesAvailable() == 0)
                return std::nullopt;
            output += m_process.readAll();
        }
        output.chop(kReady.size());
        return QString::fromUtf8(output);
    }

    void stop()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

thread_local std::unique_ptr<Session> t_session;

} // namespace

std::optional<QString> ExiftoolSession::execute(const QStringList &arguments, int timeoutMs)
{
    if (!t_session || !t_session->running()) {
        t_session = std::make_unique<Session>();
        if (!t_session->start()) {
            t_session.reset();
            return std::nullopt;
        }
    }
    std::optional<QString> output = t_session->execute(arguments, timeoutMs);
    if (!output) {
        // A process that missed its time-out may still be busy with the command: never reuse it.
        t_session->stop();
        t_session.reset();
    }
    return output;
}

bool ExiftoolSession::canCarry(const QString &argument)
{
    return !argument.contains(QLatin1Char('\n')) && !argument.contains(QLatin1Char('\r'))
        && argument.trimmed() == argument;
}
