/*
 * Checks the credential store against a running Secret Service, first by a plain write, read and
 * removal, then through AppSettings, which takes a key left in plain text in its INI file and
 * moves it into the store. Both tests use the same service and key names, so each removes its key
 * at the end.
 */
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/KeychainCredentialStore.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs inside a private session bus with gnome-keyring (see with-secret-service): a store that
// does not answer here is a failure, not a reason to skip.
TEST(KeychainCredentialStore, WritesReadsAndRemovesTheKey)
{
    KeychainCredentialStore store(QStringLiteral("TesmoraTest"));
    const QString name = QStringLiteral("tesmora_api_key");
    // The ß makes the value more than plain ASCII, so an encoding slip on the way there or back
    // shows.
    ASSERT_EQ(store.write(name, QStringLiteral("AIza-test-ßecret")), CredentialStore::Status::ok);
    QString value;
    ASSERT_EQ(store.read(name, &value), CredentialStore::Status::ok);
    EXPECT_EQ(value, QStringLiteral("AIza-test-ßecret"));
    EXPECT_EQ(store.remove(name), CredentialStore::Status::ok);
    EXPECT_EQ(store.read(name, &value), CredentialStore::Status::notFound);
}

TEST(KeychainCredentialStore, SettingsMovePlainKeyIntoTheSecretService)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tesmora.conf"));
    {
        // QSettings writes to disk when destroyed, so this scope ends before the settings under
        // test open the file.
        QSettings plain(path, QSettings::IniFormat);
        plain.setValue(QStringLiteral("tesmora_api_key"), QStringLiteral("plain-key-123"));
    }
    KeychainCredentialStore store(QStringLiteral("TesmoraTest"));
    {
        QSettings ini(path, QSettings::IniFormat);
        AppSettings settings(&ini, &store);
        EXPECT_EQ(settings.apiKey(), QStringLiteral("plain-key-123"));
        EXPECT_TRUE(settings.apiKeyStoredSecurely());
    }
    // Read only after the settings are gone and their changes are on disk.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("plain-key-123"));
    QString value;
    ASSERT_EQ(store.read(QStringLiteral("tesmora_api_key"), &value), CredentialStore::Status::ok);
    EXPECT_EQ(value, QStringLiteral("plain-key-123"));
    store.remove(QStringLiteral("tesmora_api_key"));
}
