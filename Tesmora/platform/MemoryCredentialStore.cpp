/*
 * Keeps credentials in a hash that lives as long as the object. Each operation checks availability
 * first, so an unavailable store leaves its entries untouched and returns them once it is
 * available again.
 */
#include "Tesmora/platform/MemoryCredentialStore.h"

// `value` is written only when the result is ok.
CredentialStore::Status MemoryCredentialStore::read(const QString &name, QString *value)
{
    if (!m_available)
        return Status::unavailable;
    auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd())
        return Status::notFound;
    *value = *it;
    return Status::ok;
}

CredentialStore::Status MemoryCredentialStore::write(const QString &name, const QString &value)
{
    if (!m_available)
        return Status::unavailable;
    m_entries.insert(name, value);
    return Status::ok;
}

CredentialStore::Status MemoryCredentialStore::remove(const QString &name)
{
    if (!m_available)
        return Status::unavailable;
    return m_entries.remove(name) ? Status::ok : Status::notFound;
}
