#pragma once

#include "Tesmora/platform/CredentialStore.h"

// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC, ...) through QtKeychain.
// Calls block the calling thread until the service answers or the time-out passes; user input
// is held back meanwhile so a keystroke cannot re-enter the settings object.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Tesmora"), int timeoutMs = 20000);

    Status read(const QString &name, QString *value) override;
    Status write(const QString &name, const QString &value) override;
    Status remove(const QString &name) override;

private:
    QString m_service;
    int m_timeoutMs;
};
