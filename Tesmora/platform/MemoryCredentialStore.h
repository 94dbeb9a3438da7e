#pragma once

#include "Tesmora/platform/CredentialStore.h"

#include <QHash>

// In-memory store for tests; `setAvailable(false)` makes it behave like a missing Secret Service.
class MemoryCredentialStore : public CredentialStore {
public:
    Status read(const QString &name, QString *value) override;
    Status write(const QString &name, const QString &value) override;
    Status remove(const QString &name) override;

    void setAvailable(bool available) { m_available = available; }
    bool contains(const QString &name) const { return m_entries.contains(name); }

private:
    QHash<QString, QString> m_entries;
    bool m_available = true;
};
