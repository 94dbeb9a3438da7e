/*
 * Checks that a file name made of arbitrary bytes survives the trip to a QUrl or to text and back,
 * even when the bytes are not UTF-8. The first test compares the conversions in memory. The second
 * puts such a file on disk and opens it through a Readable and through the image decoder.
 */
#include "Tesmora/platform/LocalPath.h"

#include "Tesmora/platform/ImageDecoder.h"

#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

TEST(LocalPath, PathsKeepTheirBytesThroughUrlAndText)
{
    // The second and third names hold valid UTF-8 with characters that mean something in a URL (#,
    // ? and %). The last two hold a lone E9 byte, which no UTF-8 decoder accepts, so they take the
    // else branch below.
    const QByteArray paths[] = {
        "/photos/IMG_0042.JPG",
        "/photos/caf\xC3\xA9 #1?.jpg",
        "/photos/100% sure.jpg",
        "/archive/caf\xE9.jpg",
        "/\xFF\xFE/mixed \xC3\xA9 and \xE9.jpg",
    };
    for (const QByteArray &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QUrl url = LocalPath::url(path);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(LocalPath::native(url), path);
        // As a drop hands it over: the URL's encoded text.
        EXPECT_EQ(LocalPath::native(QUrl::fromEncoded(url.toEncoded())), path);
        EXPECT_EQ(LocalPath::nativeOf(LocalPath::text(url)), path);
        if (LocalPath::roundTrips(path)) {
            // Ordinary names: the URL and text everything else has always used.
            EXPECT_EQ(url, QUrl::fromLocalFile(QFile::decodeName(path)));
            EXPECT_EQ(LocalPath::text(url), QFile::decodeName(path));
        } else {
            EXPECT_TRUE(url.fileName().contains(QChar(0xFFFD)));
        }
    }
    EXPECT_FALSE(LocalPath::roundTrips("/archive/caf\xE9.jpg"));
    EXPECT_EQ(LocalPath::display("/archive/caf\xE9.jpg"), QStringLiteral("/archive/caf\uFFFD.jpg"));
    EXPECT_TRUE(LocalPath::native(QUrl(QStringLiteral("https://example.org/a.jpg"))).isEmpty());
}

TEST(LocalPath, AFileNamedByBytesThatAreNotUtf8IsReadAndDecoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("made.png"));
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(made, "PNG"));
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xE9.png";
    // A QString cannot carry the lone E9 byte, so the file is saved under a plain name and renamed
    // with the C call, which takes raw bytes.
    ASSERT_EQ(std::rename(QFile::encodeName(made).constData(), path.constData()), 0);
    // QTemporaryDir cannot remove what QDir does not list.
    const auto cleanUp = qScopeGuard([&] { std::filesystem::remove(path.toStdString()); });

    const QUrl url = LocalPath::url(path);
    // The ordinary conversion must miss the file; otherwise the reads below would prove nothing
    // about the byte-preserving route.
    ASSERT_FALSE(QFile::exists(url.toLocalFile()));
    {
        // The inner scope keeps the Readable alive for as long as the file opened through its path
        // is in use.
        const LocalPath::Readable readable(url);
        QFile file(readable.path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith("\x89PNG"));
    }
    const QImage decoded = ImageDecoder::decode(LocalPath::text(url), [](QSize size) { return size; });
    EXPECT_EQ(decoded.size(), QSize(6, 4));

    EXPECT_TRUE(LocalPath::Readable(QByteArray(path + ".missing")).path().isEmpty());
}
