#include "tests/support/ExiftoolStandIn.h"

#include <QFile>

namespace {

void restore(const char *name, const QByteArray &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

} // namespace

ExiftoolStandIn::ExiftoolStandIn(const char *mode)
    : m_savedPath(qgetenv("PATH"))
    , m_savedMode(qgetenv("TESMORA_STANDIN_MODE"))
    , m_savedDir(qgetenv("TESMORA_STANDIN_DIR"))
{
    const QString program = m_dir.filePath(QStringLiteral("exiftool"));
    QFile::copy(QStringLiteral(TESMORA_TEST_DATA_DIR "/../support/exiftool-standin"), program);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_savedPath);
    qputenv("TESMORA_STANDIN_MODE", mode);
    qputenv("TESMORA_STANDIN_DIR", QFile::encodeName(m_dir.path()));
}

ExiftoolStandIn::~ExiftoolStandIn()
{
    restore("PATH", m_savedPath);
    restore("TESMORA_STANDIN_MODE", m_savedMode);
    restore("TESMORA_STANDIN_DIR", m_savedDir);
}

QList<pid_t> ExiftoolStandIn::processes() const
{
    QFile file(m_dir.filePath(QStringLiteral("pids")));
    QList<pid_t> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            pids << pid_t(line.toLong());
    }
    return pids;
}
