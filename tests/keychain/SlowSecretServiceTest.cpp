#include "Tesmora/platform/KeychainCredentialStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Owns the Secret Service's name on the private session bus and answers nothing until told
// to: a keyring that waits on an unlock prompt, or a service that hangs.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_answering)
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("late")));
        else
            m_held.append(message);
        return true;
    }

    // Answers every held call, and every later one, with an error.
    void answerLate()
    {
        m_answering = true;
        for (const QDBusMessage &m : std::as_const(m_held))
            QDBusConnection::sessionBus().send(
                m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("late")));
        m_held.clear();
    }

    int heldCount() const { return int(m_held.size()); }

private:
    QList<QDBusMessage> m_held;
    bool m_answering = false;
};

} // namespace

// Runs on a private session bus where this program itself is the Secret Service (see
// tests/CMakeLists.txt), with freed memory overwritten so that a late call into a released job
// fails at once.
TEST(KeychainCredentialStore, ServiceThatAnswersAfterTheTimeOutIsUnavailableAndHarmless)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentSecretService service;
    ASSERT_TRUE(
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    KeychainCredentialStore store(QStringLiteral("TesmoraTest"), 300);
    QString value;
    EXPECT_EQ(store.read(QStringLiteral("tesmora_api_key"), &value), CredentialStore::Status::unavailable);
    EXPECT_TRUE(value.isEmpty());
    EXPECT_GT(service.heldCount(), 0);

    // The service finally answers the call the store gave up on.
    service.answerLate();
    QTest::qWait(500);

    // The store still works for the next call once the service answers.
    EXPECT_EQ(
        store.write(QStringLiteral("tesmora_api_key"), QStringLiteral("x")), CredentialStore::Status::unavailable);
    QTest::qWait(200);
}
