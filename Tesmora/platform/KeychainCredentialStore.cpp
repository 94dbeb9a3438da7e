#include "Tesmora/platform/KeychainCredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Read and set on the GUI thread only, like the stores themselves.
int g_waitLimit = -1;

int boundedTimeout(int timeoutMs)
{
    return g_waitLimit < 0 ? timeoutMs : std::min(timeoutMs, g_waitLimit);
}

// Runs one job to its end. Jobs are asynchronous D-Bus conversations; a local loop waits for
// the answer so the settings object can stay synchronous. `onSuccess` reads what the job got.
// A job that has not finished when the time-out passes is left running: the Secret Service
// library calls back into it whenever the service answers, so it must outlive that answer. It
// deletes itself then.
CredentialStore::Status runJob(QKeychain::Job *job, int timeoutMs, const std::function<void()> &onSuccess = {})
{
    std::unique_ptr<QKeychain::Job> owned(job);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        owned.release()->setAutoDelete(true);
        return CredentialStore::Status::unavailable;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        if (onSuccess)
            onSuccess();
        return CredentialStore::Status::ok;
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
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(name);
    return runJob(job, boundedTimeout(m_timeoutMs), [&] { *value = job->textData(); });
}

CredentialStore::Status KeychainCredentialStore::write(const QString &name, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(name);
    job->setTextData(value);
    return runJob(job, boundedTimeout(m_timeoutMs));
}

CredentialStore::Status KeychainCredentialStore::remove(const QString &name)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(name);
    return runJob(job, boundedTimeout(m_timeoutMs));
}

KeychainCredentialStore::WaitLimit::WaitLimit(int ms)
    : m_previous(g_waitLimit)
{
    g_waitLimit = m_previous < 0 ? ms : std::min(m_previous, ms);
}

KeychainCredentialStore::WaitLimit::~WaitLimit()
{
    g_waitLimit = m_previous;
}

int KeychainCredentialStore::waitLimit()
{
    return g_waitLimit;
}
