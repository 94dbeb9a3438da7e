#include "Tesmora/platform/KeychainCredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

// Runs one job to its end. Jobs are asynchronous D-Bus conversations; a local loop waits for
// the answer so the settings object can stay synchronous.
CredentialStore::Status runJob(QKeychain::Job &job, int timeoutMs)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished)
        return CredentialStore::Status::unavailable;
    switch (job.error()) {
    case QKeychain::NoError: return CredentialStore::Status::ok;
    case QKeychain::EntryNotFound: return CredentialStore::Status::notFound;
    default: return CredentialStore::Status::unavailable;
    }
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service))
    , m_timeoutMs(timeoutMs)
{
}

CredentialStore::Status KeychainCredentialStore::read(const QString &name, QString *value)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(name);
    const Status status = runJob(job, m_timeoutMs);
    if (status == Status::ok)
        *value = job.textData();
    return status;
}

CredentialStore::Status KeychainCredentialStore::write(const QString &name, const QString &value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(name);
    job.setTextData(value);
    return runJob(job, m_timeoutMs);
}

CredentialStore::Status KeychainCredentialStore::remove(const QString &name)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(name);
    return runJob(job, m_timeoutMs);
}
