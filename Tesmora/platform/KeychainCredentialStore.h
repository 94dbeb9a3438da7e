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

    // While one lives, no call of any store waits longer than `ms` for the service: a window
    // that is closing stores what was typed in it, but nobody is left to answer an unlock
    // prompt, and the application must not hang on its way out.
    class WaitLimit {
    public:
        explicit WaitLimit(int ms);
        ~WaitLimit();
        WaitLimit(const WaitLimit &) = delete;
        WaitLimit &operator=(const WaitLimit &) = delete;

    private:
        int m_previous;
    };
    // The limit in force, or -1 for none.
    static int waitLimit();

private:
    QString m_service;
    int m_timeoutMs;
};
