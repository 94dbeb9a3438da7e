/*
 * Pins down how a saved image is named and which path it is written to. The OutputNaming tests
 * turn a source, date, place and pattern into a name and check its parts and its length in bytes.
 * The OutputDestinations tests build small folder trees in a temporary directory, give an object
 * the queue's owners (id, source, earlier output) and ask choose() for a path. The object
 * remembers what it handed out, so the order of choose() calls matters within a test. The chosen
 * paths are compared but not written.
 */
#include "Tesmora/engine/OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

const QUrl kSource = QUrl::fromLocalFile(QStringLiteral("/photos/IMG_0042.JPG"));
// Midnight UTC is the edge of the day: in a zone west of UTC the local date is still 13 July, so a
// prefix taken from local time would read 19850713.
const QDateTime kBastilleDay(QDate(1985, 7, 14), QTime(0, 0), Qt::UTC);

// Creates the file, or truncates an existing one, and leaves one byte in it. The folder must exist
// already, otherwise the open fails and the result is false.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

// A missing part takes its separator with it: fullArchive without date and place gives
// IMG_0042.JPG, with no stray underscore. The word "null" in capitals or small letters, and a
// place made of punctuation alone, count as no place. The extension keeps its capitals.
TEST(OutputNaming, NamesFollowThePatternTable)
{
    struct Case {
        FilenamePattern pattern;
        std::optional<QDateTime> date;
        std::optional<QString> place;
        QString expected;
    };
    const QString paris = QStringLiteral("Paris, France");
    const Case cases[] = {
        { FilenamePattern::original, kBastilleDay, paris, QStringLiteral("IMG_0042.JPG") },
        { FilenamePattern::dateAndName, kBastilleDay, paris, QStringLiteral("19850714_IMG_0042.JPG") },
        { FilenamePattern::dateAndName, std::nullopt, paris, QStringLiteral("IMG_0042.JPG") },
        { FilenamePattern::fullArchive, kBastilleDay, paris, QStringLiteral("19850714_IMG_0042_Paris-France.JPG") },
        { FilenamePattern::fullArchive, kBastilleDay, std::nullopt, QStringLiteral("19850714_IMG_0042.JPG") },
        { FilenamePattern::fullArchive, std::nullopt, paris, QStringLiteral("IMG_0042_Paris-France.JPG") },
        { FilenamePattern::fullArchive, std::nullopt, std::nullopt, QStringLiteral("IMG_0042.JPG") },
        { FilenamePattern::fullArchive, kBastilleDay, QStringLiteral("NULL"), QStringLiteral("19850714_IMG_0042.JPG") },
        { FilenamePattern::fullArchive, std::nullopt, QStringLiteral("null"), QStringLiteral("IMG_0042.JPG") },
        { FilenamePattern::fullArchive, std::nullopt, QStringLiteral(", ;"), QStringLiteral("IMG_0042.JPG") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(OutputNaming::resolveOutputFilename(kSource, c.date, c.place, c.pattern), c.expected);
    }
}

// A run of other characters becomes one hyphen between words and nothing at either end: " (" in
// "Zürich (Altstadt)" gives one hyphen and the closing bracket none. The leading "../../" vanishes
// in the same way, so a place cannot add a folder to the path. The letter 𝔄 takes two UTF-16
// units, so a test of single QChars would see surrogates there and not a letter.
TEST(OutputNaming, PlacesKeepLettersOfEveryScriptAndDropEverythingElse)
{
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("Plaza Mayor, Madrid"), QStringLiteral("Plaza-Mayor-Madrid") },
        { QStringLiteral("Zürich (Altstadt)"), QStringLiteral("Zürich-Altstadt") },
        { QStringLiteral("東京都, 日本"), QStringLiteral("東京都-日本") },
        // A combining accent is a mark and stays with its letter.
        { QStringLiteral("Cafe\u0301 du Port"), QStringLiteral("Cafe\u0301-du-Port") },
        { QStringLiteral("../../etc/passwd"), QStringLiteral("etc-passwd") },
        { QStringLiteral("Route 66 / Arizona"), QStringLiteral("Route-66-Arizona") },
        { QStringLiteral("𝔄lpha"), QStringLiteral("𝔄lpha") },
    };
    for (const auto &[place, expected] : cases) {
        SCOPED_TRACE(place.toStdString());
        EXPECT_EQ(OutputNaming::placePart(place), expected);
    }
}

TEST(OutputNaming, DatePrefixIsTheUtcDayWhateverTheLocalZone)
{
    // The zone belongs to the whole process, so the old value is kept and put back for the tests
    // that run later.
    const QByteArray oldTz = qgetenv("TZ");
    // Late evening UTC is already the next day in Tokyo, and the day before in Honolulu.
    const QDateTime lateEvening(QDate(1985, 7, 14), QTime(23, 30), Qt::UTC);
    for (const char *zone : { "Asia/Tokyo", "Pacific/Honolulu", "UTC" }) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // The C library may keep the zone it read earlier; tzset() makes it read TZ again. In
        // Tokyo the sample time is 08:30 on 15 July, so a local date would give 19850715.
        tzset();
        EXPECT_EQ(OutputNaming::resolveOutputFilename(kSource, lateEvening, {}, FilenamePattern::dateAndName),
            QStringLiteral("19850714_IMG_0042.JPG"));
    }
    // A null array means TZ was not set at all, which differs from set but empty, so the variable
    // is removed and not set to an empty value.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// The source lies in the output folder under the very name asked for, so writing there would
// destroy it. Comparing path strings would catch the plain spelling but miss "/.", "/../photos/"
// and the symbolic link, so the check has to go by the file itself.
TEST(OutputDestinations, OwnSourceGetsProcessedSuffixWhicheverWayTheFolderIsSpelled)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString photos = tmp.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkpath(photos));
    const QString source = photos + QStringLiteral("/IMG_0042.JPG");
    ASSERT_TRUE(touch(source));
    ASSERT_TRUE(QFile::link(photos, tmp.filePath(QStringLiteral("alias"))));
    const QUuid id = QUuid::createUuid();

    const QString spellings[] = { photos, photos + QStringLiteral("/."), photos + QStringLiteral("/../photos/"),
        tmp.filePath(QStringLiteral("alias")) };
    for (const QString &folder : spellings) {
        SCOPED_TRACE(folder.toStdString());
        // A new object for each spelling keeps the choice made for one from affecting the next.
        OutputDestinations destinations({ { id, QUrl::fromLocalFile(source), std::nullopt } });
        const QString chosen =
            destinations.choose(id, QUrl::fromLocalFile(source), folder, QStringLiteral("IMG_0042.JPG"));
        // Just the file name is compared, because the folder part may keep the spelling that was
        // passed in.
        EXPECT_EQ(QFileInfo(chosen).fileName(), QStringLiteral("IMG_0042_processed.JPG"));
        EXPECT_FALSE(OutputDestinations::sameFile(chosen, source));
    }
}

// The name is free of any source by its path, yet out/a.jpg leads to the source and writing
// through it would overwrite the original. The link therefore counts as the image's own source and
// gets the "_processed" suffix, not a number.
TEST(OutputDestinations, LinkToTheSourceIsNotADestination)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString source = tmp.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(touch(source));
    const QString out = tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QFile::link(source, out + QStringLiteral("/a.jpg")));
    const QUuid id = QUuid::createUuid();
    OutputDestinations destinations({ { id, QUrl::fromLocalFile(source), std::nullopt } });
    EXPECT_EQ(destinations.choose(id, QUrl::fromLocalFile(source), out, QStringLiteral("a.jpg")),
        out + QStringLiteral("/a_processed.jpg"));
}

// Three images want IMG_1.jpg in one folder. The first takes it although a file is there, since
// that file belongs to nobody in the queue. The second finds the name claimed and moves to "_2".
// The third passes both claimed names and stops at "_3", which exists but is its own.
TEST(OutputDestinations, SameNamedSourcesGetNumberedNamesAndOwnEarlierOutputIsReplaced)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString out = tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    QList<QUrl> sources;
    QList<QUuid> ids;
    for (const char *trip : { "rome", "paris", "oslo" }) {
        const QString folder = tmp.filePath(QString::fromLatin1(trip));
        QDir().mkpath(folder);
        touch(folder + QStringLiteral("/IMG_1.jpg"));
        sources.append(QUrl::fromLocalFile(folder + QStringLiteral("/IMG_1.jpg")));
        ids.append(QUuid::createUuid());
    }
    // The third image was saved in an earlier pass and is listed with that output; a file that
    // belongs to no queued image is replaced.
    touch(out + QStringLiteral("/IMG_1_3.jpg"));
    touch(out + QStringLiteral("/IMG_1.jpg"));
    const QUrl earlierOutput = QUrl::fromLocalFile(out + QStringLiteral("/IMG_1_3.jpg"));
    OutputDestinations destinations({ { ids[0], sources[0], std::nullopt }, { ids[1], sources[1], std::nullopt },
        { ids[2], sources[2], earlierOutput } });

    const QString name = QStringLiteral("IMG_1.jpg");
    EXPECT_EQ(destinations.choose(ids[0], sources[0], out, name), out + QStringLiteral("/IMG_1.jpg"));
    // The same image again in the same pass keeps its name.
    EXPECT_EQ(destinations.choose(ids[0], sources[0], out, name), out + QStringLiteral("/IMG_1.jpg"));
    EXPECT_EQ(destinations.choose(ids[1], sources[1], out, name), out + QStringLiteral("/IMG_1_2.jpg"));
    // "_3" is the third image's own earlier output: it is rewritten, not passed over.
    EXPECT_EQ(destinations.choose(ids[2], sources[2], out, name), out + QStringLiteral("/IMG_1_3.jpg"));
}

// The other image never asks for a path here; being listed as an owner is enough to protect its
// source. The suffix is a number because the file in the way is another image's source, where an
// image's own source would give "_processed".
TEST(OutputDestinations, AnotherImagesSourceIsNeverReplaced)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString other = tmp.filePath(QStringLiteral("IMG_1.jpg"));
    const QString folder = tmp.filePath(QStringLiteral("sub"));
    QDir().mkpath(folder);
    const QString mine = folder + QStringLiteral("/IMG_1.jpg");
    ASSERT_TRUE(touch(other) && touch(mine));
    const QUuid otherId = QUuid::createUuid();
    const QUuid myId = QUuid::createUuid();
    OutputDestinations destinations(
        { { otherId, QUrl::fromLocalFile(other), std::nullopt }, { myId, QUrl::fromLocalFile(mine), std::nullopt } });
    EXPECT_EQ(destinations.choose(myId, QUrl::fromLocalFile(mine), tmp.path(), QStringLiteral("IMG_1.jpg")),
        tmp.filePath(QStringLiteral("IMG_1_2.jpg")));
}

TEST(OutputDestinations, EarlierOutputQueuedAsASourceIsNeverReplacedWhateverTheQueueOrder)
{
    // An earlier output imported back into the queue is now a source of its own: writing its
    // image again must pass it over, whether the copy stands before or after it in the queue.
    for (const bool copyFirst : { true, false }) {
        SCOPED_TRACE(copyFirst ? "copy queued first" : "original queued first");
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString original = tmp.filePath(QStringLiteral("IMG_1.jpg"));
        const QString copy = tmp.filePath(QStringLiteral("19850714_IMG_1.jpg"));
        ASSERT_TRUE(touch(original) && touch(copy));
        const QUuid originalId = QUuid::createUuid();
        const QUuid copyId = QUuid::createUuid();
        // The same path appears twice in the queue: as the original's earlier output, which it
        // could normally rewrite, and as the copy's source. The source claim has to win, hence
        // "_2". Both orders are run because a lookup where the last entry for a path wins would
        // get one of them right by luck.
        const OutputDestinations::Owner originalOwner { originalId, QUrl::fromLocalFile(original),
            QUrl::fromLocalFile(copy) };
        const OutputDestinations::Owner copyOwner { copyId, QUrl::fromLocalFile(copy), std::nullopt };
        OutputDestinations destinations(
            copyFirst ? QList { copyOwner, originalOwner } : QList { originalOwner, copyOwner });
        EXPECT_EQ(destinations.choose(
                      originalId, QUrl::fromLocalFile(original), tmp.path(), QStringLiteral("19850714_IMG_1.jpg")),
            tmp.filePath(QStringLiteral("19850714_IMG_1_2.jpg")));
    }
}

// The limit counts UTF-8 bytes, not characters, and some room is held back for a suffix added
// later. Each place is far too long on its own: 300 letters of two bytes make 600 bytes.
TEST(OutputNaming, LongPlacesAreShortenedBetweenCharactersSoTheNameFits)
{
    struct Case {
        const char *label;
        QString place;
    };
    const Case cases[] = {
        { "ASCII", QString(300, QLatin1Char('a')) },
        { "two-byte letters", QString(300, QChar(0x00FC)) },
        { "three-byte letters", QString(300, QChar(0x6771)) },
        { "four-byte letters", QString(QStringLiteral("𝔄")).repeated(150) },
        { "words", QStringLiteral("Église Saint-Pierre, ").repeated(20) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString name =
            OutputNaming::resolveOutputFilename(kSource, kBastilleDay, c.place, FilenamePattern::fullArchive);
        const QByteArray bytes = name.toUtf8();
        EXPECT_LE(bytes.size(), OutputNaming::kMaxNameBytes - OutputNaming::kSuffixReserveBytes);
        // A cut may waste up to three bytes, when a four-byte character no longer fits. Losing
        // more would mean the place was shortened too far.
        EXPECT_GT(bytes.size(), OutputNaming::kMaxNameBytes - OutputNaming::kSuffixReserveBytes - 4);
        // Whole characters: the bytes decode back to the same text.
        EXPECT_EQ(QString::fromUtf8(bytes), name);
        EXPECT_TRUE(name.startsWith(QStringLiteral("19850714_IMG_0042_"))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".JPG")));
        EXPECT_FALSE(name.endsWith(QStringLiteral("-.JPG")));
        // With underscores as separators, sections 0 to 2 are the date, "IMG" and "0042", so
        // section 3 is the place with ".JPG", which chopped(4) removes. What is left must be the
        // beginning of the full place.
        EXPECT_TRUE(OutputNaming::placePart(c.place).startsWith(name.section(u'_', 3).chopped(4)));
    }
}

// Here the source name itself is too long once something is added, so its base is shortened while
// the date prefix, suffix and extension stay whole. Names are handled as bytes, because a file
// name need not be valid UTF-8.
TEST(OutputNaming, LongSourceNamesGiveWayBetweenCharactersSoEveryNameFits)
{
    struct Case {
        const char *label;
        QByteArray base;
    };
    const Case cases[] = {
        { "ASCII", QByteArray(246, 'a') },
        { "two-byte letters", QString(123, QChar(0x00FC)).toUtf8() },
        { "three-byte letters", QString(82, QChar(0x6771)).toUtf8() },
        { "four-byte letters", QStringLiteral("𝔄").repeated(61).toUtf8() + "ab" },
        { "bytes that are no UTF-8", QByteArray(246, '\xE9') },
    };
    // Whether `cut` is `whole` up to a character boundary.
    const auto cutBetweenCharacters = [](const QByteArray &cut, const QByteArray &whole) {
        if (!whole.startsWith(cut))
            return false;
        // In valid UTF-8 a byte of the form 10xxxxxx continues a character, so the first byte left
        // out must not have that form. U+FFFD in the decoded text marks input that is not UTF-8;
        // it has no character boundaries to respect, and any prefix will do.
        if (cut.size() == whole.size() || !QString::fromUtf8(whole).contains(QChar(0xFFFD)))
            return cut.size() == whole.size() || (uchar(whole[cut.size()]) & 0xC0) != 0x80;
        return true;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each base has 246 bytes, for example 82 letters of three bytes, or 61 of four plus "ab".
        // The extension brings the name to 250, so the nine bytes of the date prefix have to push
        // it over the limit.
        ASSERT_EQ(c.base.size() + 4, 250);
        const QUrl source = QUrl::fromEncoded("file:///photos/" + (c.base + ".JPG").toPercentEncoding("/"));
        for (const FilenamePattern pattern : { FilenamePattern::dateAndName, FilenamePattern::fullArchive }) {
            const QByteArray name =
                OutputNaming::resolveOutputName(source, kBastilleDay, QStringLiteral("Paris"), pattern);
            EXPECT_LE(name.size(), OutputNaming::kMaxNameBytes);
            EXPECT_GT(name.size(), OutputNaming::kMaxNameBytes - 4);
            ASSERT_TRUE(name.startsWith("19850714_") && name.endsWith(".JPG")) << name.toStdString();
            // Without the nine bytes of "19850714_" and the four of ".JPG", the rest must be a
            // prefix of the base. So under fullArchive the place is dropped entirely before the
            // source name loses bytes.
            EXPECT_TRUE(cutBetweenCharacters(name.sliced(9).chopped(4), c.base));
        }
        for (const QByteArray &suffix : { QByteArray("_processed"), QByteArray("_12") }) {
            const QByteArray name = OutputNaming::withSuffix(c.base + ".JPG", suffix);
            EXPECT_LE(name.size(), OutputNaming::kMaxNameBytes);
            EXPECT_GT(name.size(), OutputNaming::kMaxNameBytes - 4);
            ASSERT_TRUE(name.endsWith(suffix + ".JPG"));
            EXPECT_TRUE(cutBetweenCharacters(name.chopped(suffix.size() + 4), c.base));
        }
    }
    // A name that fits is left whole.
    EXPECT_EQ(OutputNaming::withSuffix(QByteArray("caf\xE9.jpg"), QByteArray("_2")), QByteArray("caf\xE9_2.jpg"));
}
