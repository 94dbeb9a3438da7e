#pragma once

#include <QString>

// The secure store that holds the user's API key. `unavailable` means no store answered
// (no session bus, no Secret Service, a locked keyring): the caller must not fall back to a
// plain-text copy.
class CredentialStore {
public:
    enum class Status { ok, notFound, unavailable };

    virtual ~CredentialStore() = default;

    virtual Status read(const QString &name, QString *value) = 0;
    virtual Status write(const QString &name, const QString &value) = 0;
    virtual Status remove(const QString &name) = 0;
};
