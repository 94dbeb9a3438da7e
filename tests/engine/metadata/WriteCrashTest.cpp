// A write pass killed part-way leaves no temporary copy of a photo behind, neither ours in the
// photos' folder nor exiftool's; and the clean-up never takes a file that is not ours.
#include "Tesmora/engine/metadata/AtomicReplace.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "tests/support/ImageFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

const QDateTime kDate(QDate(1999, 5, 1), QTime(12, 0), Qt::UTC);

// Every name in the folder, hidden ones included, in order and space-separated.
std::string everythingIn(const QString &folder, const QStringList &filter = {})
{
    return QDir(folder)
        .entryList(filter, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(u' ')
        .toStdString();
}

// Runs only as the child of KilledWritePassLeavesNoTemporaryFile (hence disabled): writes every
// photo of the folder in place and to a new file in "out", round after round, and prints a line
// after each write.
TEST(WriteCrash, DISABLED_ChildWritePass)
{
    const QString folder = qEnvironmentVariable("TESMORA_CRASH_FOLDER");
    const int rounds = qEnvironmentVariableIntValue("TESMORA_CRASH_ROUNDS");
    ASSERT_FALSE(folder.isEmpty());
    const QStringList photos = QDir(folder).entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name);
    for (int round = 0; round < rounds; ++round) {
        for (const QString &name : photos) {
            const QUrl photo = QUrl::fromLocalFile(QDir(folder).filePath(name));
            const QUrl copy = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("out/") + name));
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(photo, photo, kDate, false, -10.5, -20.5, false));
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(photo, copy, kDate, false, -10.5, -20.5, false));
            std::printf("wrote\n");
            std::fflush(stdout);
        }
    }
}

// The child test as a process of its own, its temporary folder (where exiftool writes) `tmp`.
void startChild(QProcess &child, const QString &folder, const QString &tmp, int rounds)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESMORA_CRASH_FOLDER"), folder);
    environment.insert(QStringLiteral("TESMORA_CRASH_ROUNDS"), QString::number(rounds));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=WriteCrash.DISABLED_ChildWritePass"),
            QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForStarted(10000));
}

TEST(WriteCrash, KilledWritePassLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("photos"));
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/out")) && QDir().mkpath(tmp));
    QStringList photos;
    for (int i = 0; i < 4; ++i) {
        photos << QStringLiteral("IMG_%1.jpg").arg(i);
        // Large enough that a kill lands inside a file's write.
        ASSERT_TRUE(ImageFixtures::writeJpeg(QDir(folder).filePath(photos.last()), ImageFixtures::picture(1600, 1200)));
    }

    // Killed at a different point of the pass each time.
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        startChild(child, folder, tmp, 1000);
        int written = 0;
        while (written < 1 + kill && child.waitForReadyRead(30000))
            written += child.readAllStandardOutput().count("wrote");
        ASSERT_GT(written, kill) << child.readAllStandardError().toStdString();
        QThread::msleep(unsigned(5 + 11 * kill));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
    }
    // The next write into the folders, by a new process, finds nothing of ours to remove or
    // removes it.
    QProcess last;
    startChild(last, folder, tmp, 1);
    ASSERT_TRUE(last.waitForFinished(60000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardOutput().toStdString();

    EXPECT_EQ(everythingIn(folder), (QStringList(photos) << QStringLiteral("out")).join(u' ').toStdString());
    EXPECT_EQ(everythingIn(folder + QStringLiteral("/out")), photos.join(u' ').toStdString());
    EXPECT_EQ(
        QDir(tmp).entryList({ QStringLiteral("tesmora-exiftool-*") }, QDir::AllEntries | QDir::Hidden), QStringList());
    for (const QString &name : photos) {
        const auto written = MetadataWriter::readExistingCoordinates(QUrl::fromLocalFile(QDir(folder).filePath(name)));
        ASSERT_TRUE(written.has_value()) << name.toStdString();
        EXPECT_NEAR(written->latitude, -10.5, 1e-7);
    }
}

TEST(WriteCrash, LeftoversOfOurOwnAreRemovedAndNothingElse)
{
    QTemporaryDir dir;
    const auto make = [&](const QString &name, qint64 ageSeconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(ImageFixtures::writeAll(path, "a copy of a photo"));
        const struct timespec times[2] = { { std::time(nullptr) - ageSeconds, 0 },
            { std::time(nullptr) - ageSeconds, 0 } };
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    struct Case {
        const char *name;
        qint64 ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        { ".tesmora-0123456789abcdef.tmp", 0, true }, // named only once complete, locked until renamed
        { ".tesmora-0123456789abcdef.part", 3600, true },
        { ".tesmora-00000000000000aa.part", 0, false }, // may be a live writer's, not locked yet
        { ".tesmora-fedcba9876543210.heic_exiftool_tmp", 0, true }, // an earlier version's
        { ".tesmora-fedcba9876543210.heic", 0, true }, { ".tesmora-notours.tmp", 3600, false },
        { ".tesmora-0123456789ABCDEF.tmp", 3600, false },
        { "IMG_1.jpg_exiftool_tmp", 3600, false }, // exiftool's, but not from us
        { "IMG_1.jpg", 3600, false }, { ".tesmora-1111111111111111.tmp", 3600, false }, // held by a live writer
    };
    for (const Case &c : cases)
        make(QLatin1String(c.name), c.ageSeconds);
    const int held = ::open(QFile::encodeName(dir.filePath(".tesmora-1111111111111111.tmp")).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Through a write into the folder, as after a crash.
    const QString photo = dir.filePath(QStringLiteral("IMG_1.jpg"));
    ASSERT_TRUE(ImageFixtures::write(photo, ImageFixtures::Kind::jpeg));
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        QUrl::fromLocalFile(photo), QUrl::fromLocalFile(photo), kDate, false, std::nullopt, std::nullopt, false));
    ::close(held);

    for (const Case &c : cases)
        EXPECT_EQ(QFile::exists(dir.filePath(QLatin1String(c.name))), !c.removed) << c.name;
}

} // namespace
