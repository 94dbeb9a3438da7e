/*
 * Checks which bytes and which MIME type an image upload carries for Gemini and for Ollama. The
 * fixture writes one picture in several formats into a temporary directory, passes a file to the
 * real manager aimed at a fake service, and reads back what that service recorded. A format the
 * service takes goes unchanged, another is converted to JPEG, or to PNG when it has transparency,
 * and reduceSize gives a JPEG 2048 px wide. Further tests cover files that cannot be decoded, the
 * decoder's memory limit, and the type read from hand-built HEIF headers.
 */
#include "Tesmora/analysis/GeminiManager.h"
#include "Tesmora/analysis/OllamaManager.h"
#include "Tesmora/analysis/UploadImage.h"

#include "tests/support/FakeGeminiService.h"
#include "tests/support/FakeOllamaService.h"
#include "tests/support/ImageFixtures.h"

#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A GIF of the picture in a 3-3-2 palette, its LZW codes all literals (a clear code before the
// code width would grow), so any picture can be written without an encoder. Pixels whose alpha
// is 0 take the transparent index 0.
QByteArray gifOf(const QImage &picture)
{
    const QImage image = picture.convertedTo(QImage::Format_ARGB32);
    bool transparent = false;
    for (int y = 0; y < image.height() && !transparent; ++y) {
        for (int x = 0; x < image.width() && !transparent; ++x)
            transparent = qAlpha(image.pixel(x, y)) == 0;
    }
    QByteArray gif("GIF89a");
    // GIF stores 16-bit numbers low byte first: a width of 2100 (0x0834) goes out as 34, then 08.
    const auto word = [&](int value) {
        gif.append(char(value & 0xff));
        gif.append(char(value >> 8));
    };
    word(image.width());
    word(image.height());
    gif.append("\xf7\x00\x00", 3); // a global table of 256 colours
    // The index bits are rrrgggbb, each part stretched to 0-255. Index 224 is 7, 0, 0 and so pure
    // red, the same entry the pixel loop picks for that colour: (255 * 7 / 255) << 5 = 224.
    for (int i = 0; i < 256; ++i) {
        gif.append(char((i >> 5) * 255 / 7));
        gif.append(char(((i >> 2) & 7) * 255 / 7));
        gif.append(char((i & 3) * 255 / 3));
    }
    // This graphic control extension marks index 0 as transparent. An opaque picture goes without
    // it, so that index 0 stays plain black.
    if (transparent)
        gif.append("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);
    // One frame covers the whole canvas and has no colour table of its own. The final 8 is the
    // minimum code size: codes start at 9 bits, with 256 as clear and 257 as end.
    gif.append('\x2c');
    word(0);
    word(0);
    word(image.width());
    word(image.height());
    gif.append('\x00');
    gif.append('\x08');

    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs 9-bit codes low bits first and emits whole bytes. Fewer than 8 bits are left after a
    // call, so at most 16 are held. The first code, 256, emits 0x00 and leaves a single 1 bit
    // waiting.
    const auto code = [&](int value) {
        bits |= quint32(value) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xff));
    };
    // Pixels since the last clear code. A decoder adds a table entry for each code after the
    // first, so 250 literals fill entries 258 to 506. At 512 it would start reading 10-bit codes,
    // and the fixed 9-bit packing would no longer match.
    int sinceClear = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (sinceClear == 0)
                code(256);
            const QRgb rgb = image.pixel(x, y);
            int index = (qRed(rgb) * 7 / 255) << 5 | (qGreen(rgb) * 7 / 255) << 2 | qBlue(rgb) * 3 / 255;
            if (transparent && qAlpha(rgb) == 0)
                index = 0;
            code(index);
            sinceClear = (sinceClear + 1) % 250;
        }
    }
    code(257);
    if (count > 0)
        data.append(char(bits & 0xff));
    // The data travels in sub-blocks with a one-byte length, hence 255 at most. The zero length
    // after the loop ends the data, and 0x3b ends the file.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    gif.append('\x00');
    gif.append('\x3b');
    return gif;
}

enum class Service { gemini, ollama };

// What reaches the service.
enum class Sent {
    asIs, // the file's own bytes
    downscaledJpeg, // the resizer's JPEG, 2048 px on the longer side
    fullJpeg, // converted at the full size
    fullPng, // converted at the full size, keeping transparency
};

// The outcome of one upload. The image stays empty when no request reached the fake service, so a
// comparison with the expected bytes fails.
struct Upload {
    bool ok = false;
    QString error;
    QString mimeType; // Gemini's; Ollama is sent none
    QByteArray image;
};

class UploadFormatTest : public ::testing::Test {
protected:
    // Wider than 2048 so that reducing changes the size: 64 * 2048 / 2100 = 62.4 gives the 2048 x
    // 62 expected below.
    static constexpr int kWidth = 2100;
    static constexpr int kHeight = 64;

    void SetUp() override
    {
        picture = ImageFixtures::quadrants(kWidth, kHeight);
        // The same picture with a fully transparent top row: enough to call for PNG, yet clear of
        // the points where colours are checked.
        QImage clear = picture.convertedTo(QImage::Format_ARGB32);
        for (int x = 0; x < kWidth; ++x)
            clear.setPixel(x, 0, qRgba(0, 0, 0, 0));
        // The order matters: the renamed and rebranded files further down are made from the bytes
        // of files already written. A failed ASSERT ends SetUp, and googletest then skips the test
        // body.
        ASSERT_TRUE(ImageFixtures::writeJpeg(path("photo.jpg"), picture));
        ASSERT_TRUE(ImageFixtures::writeWithQt(path("photo.png"), picture, "png"));
        ASSERT_TRUE(ImageFixtures::writeWebp(path("photo.webp"), picture));
        ASSERT_TRUE(ImageFixtures::writeWebp(path("clear.webp"), clear, true));
        ASSERT_TRUE(ImageFixtures::writeHeic(path("photo.heic"), picture));
        // As other writers name them: the coding's brand only at the end of the list, or none.
        const QByteArray heic = ImageFixtures::readAll(path("photo.heic"));
        ASSERT_TRUE(ImageFixtures::writeAll(
            path("heic-last.heic"), ImageFixtures::withBrands(heic, "mif1", { "mif1", "miaf", "heic" })));
        ASSERT_TRUE(ImageFixtures::writeAll(
            path("structural.heif"), ImageFixtures::withBrands(heic, "mif1", { "mif1", "msf1", "miaf" })));
        ASSERT_TRUE(ImageFixtures::writeAll(path("photo.gif"), gifOf(picture)));
        ASSERT_TRUE(ImageFixtures::writeAll(path("clear.gif"), gifOf(clear)));
        ASSERT_TRUE(ImageFixtures::writeAll(path("jpeg-named.png"), ImageFixtures::readAll(path("photo.jpg"))));
        // Formats the services refuse whose pictures cannot be decoded here either.
        ASSERT_TRUE(ImageFixtures::writeAll(path("broken.gif"), QByteArray("GIF89a") + QByteArray(40, '\x7f')));
        ASSERT_TRUE(ImageFixtures::writeAll(path("broken-gif.jpg"), ImageFixtures::readAll(path("broken.gif"))));
        // The explicit length keeps the zero bytes of the RIFF size. That size, 0x20 or 32, covers
        // the 8 bytes after it and the 24 of filler.
        ASSERT_TRUE(ImageFixtures::writeAll(
            path("broken.webp"), QByteArray("RIFF\x20\x00\x00\x00WEBPVP8 ", 16) + QByteArray(24, '\x7f')));
    }

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Returns both the manager's outcome and what the fake service received. A refused request is
    // recorded too, which lets a test check the bytes behind an error.
    Upload upload(Service service, const QString &file, bool reduceSize)
    {
        Upload out;
        const QUrl url = QUrl::fromLocalFile(file);
        if (service == Service::gemini) {
            // Drops earlier requests, so that front() below is the one made by this call.
            gemini.server().clearRequests();
            const auto response = GeminiManager::analyzeImage(gemini.endpoint(), url, QStringLiteral("key"),
                QStringLiteral("gemini-3.1-flash-lite"), QStringLiteral("When?"), ProcessingMode::both, reduceSize);
            out.ok = response.ok();
            out.error = out.ok ? QString() : response.error().description;
            const auto calls = gemini.calls();
            if (!calls.empty()) {
                out.mimeType = calls.front().mimeType;
                out.image = calls.front().image;
            }
        } else {
            ollama.server().clearRequests();
            const auto response = OllamaManager::analyzeImage(ollama.endpoint(), url, QStringLiteral("llava:13b"),
                QStringLiteral("When?"), ProcessingMode::both, reduceSize);
            out.ok = response.ok();
            out.error = out.ok ? QString() : response.error().description;
            const auto calls = ollama.generateCalls();
            if (!calls.empty() && !calls.front().images.isEmpty())
                out.image = calls.front().images.front();
        }
        return out;
    }

    QTemporaryDir dir;
    QImage picture;
    FakeGeminiService gemini;
    FakeOllamaService ollama;
};

} // namespace

// Runs each case at full size and reduced. Whatever the table says for full size, the reduced
// upload must be the downscaled JPEG, since the picture is wider than 2048 px.
TEST_F(UploadFormatTest, EachServiceIsSentOnlyFormatsItTakes)
{
    struct Case {
        const char *file;
        Service service;
        bool reduceSize;
        Sent sent;
        const char *mimeType; // Gemini only
    };
    const Service G = Service::gemini;
    const Service O = Service::ollama;
    const Case cases[] = {
        { "photo.jpg", G, false, Sent::asIs, "image/jpeg" },
        { "photo.png", G, false, Sent::asIs, "image/png" },
        { "photo.webp", G, false, Sent::asIs, "image/webp" },
        { "photo.heic", G, false, Sent::asIs, "image/heic" },
        { "heic-last.heic", G, false, Sent::asIs, "image/heic" },
        { "structural.heif", G, false, Sent::asIs, "image/heif" },
        { "photo.gif", G, false, Sent::fullJpeg, "image/jpeg" },
        { "clear.gif", G, false, Sent::fullPng, "image/png" },
        { "jpeg-named.png", G, false, Sent::asIs, "image/jpeg" },
        { "photo.jpg", O, false, Sent::asIs, nullptr },
        { "photo.png", O, false, Sent::asIs, nullptr },
        { "photo.webp", O, false, Sent::fullJpeg, nullptr },
        { "clear.webp", O, false, Sent::fullPng, nullptr },
        { "photo.heic", O, false, Sent::fullJpeg, nullptr },
        { "structural.heif", O, false, Sent::fullJpeg, nullptr },
        { "photo.gif", O, false, Sent::fullJpeg, nullptr },
        { "jpeg-named.png", O, false, Sent::asIs, nullptr },
    };
    for (const Case &c : cases) {
        for (const bool reduceSize : { false, true }) {
            SCOPED_TRACE(std::string(c.file) + (c.service == G ? " to Gemini" : " to Ollama")
                + (reduceSize ? ", reduced" : ", full size"));
            const Upload sent = upload(c.service, path(c.file), reduceSize);
            EXPECT_TRUE(sent.ok) << sent.error.toStdString();
            const Sent expected = reduceSize ? Sent::downscaledJpeg : c.sent;
            // Ollama cases have a null mimeType, which must not be compared with a std::string.
            if (c.service == G) {
                EXPECT_EQ(sent.mimeType.toStdString(), reduceSize ? "image/jpeg" : c.mimeType);
            }
            if (expected == Sent::asIs) {
                EXPECT_EQ(sent.image, ImageFixtures::readAll(path(c.file)));
                continue;
            }
            const bool png = expected == Sent::fullPng;
            EXPECT_TRUE(sent.image.startsWith(png ? "\x89PNG" : "\xff\xd8\xff"));
            const QImage image = QImage::fromData(sent.image);
            EXPECT_EQ(image.size(), expected == Sent::downscaledJpeg ? QSize(2048, 62) : QSize(kWidth, kHeight));
            // The size check has already failed for a null image, and there are no pixels to read
            // in one.
            if (image.isNull())
                continue;
            // Upright and in its colours: red top left, blue elsewhere.
            EXPECT_TRUE(ImageFixtures::near(image.pixel(20, image.height() / 4), Qt::red));
            EXPECT_TRUE(ImageFixtures::near(image.pixel(image.width() - 20, image.height() * 3 / 4), Qt::blue));
            // Row 0 is the one SetUp made clear. JPEG has no alpha, so even clear.webp reads 255
            // here once reduced.
            EXPECT_EQ(qAlpha(image.pixel(20, 0)), png ? 0 : 255) << "transparency is kept where there is any";
        }
    }
}

// With no picture to convert or reduce, the original bytes are sent and the service's own refusal
// becomes the error. The broken WebP is tried with Ollama alone because Gemini takes that format
// unconverted.
TEST_F(UploadFormatTest, AnUndecodableFileInAFormatTheServiceRefusesGoesAsItIsAndTheRefusalSaysWhy)
{
    struct Case {
        const char *file;
        Service service;
        const char *error;
    };
    const Case cases[] = {
        { "broken.gif", Service::gemini,
            R"(Gemini API Error (400): {"error":{"code":400,"message":"Unsupported MIME type: image/gif","status":"INVALID_ARGUMENT"}})" },
        // The type its bytes have, whatever its name says.
        { "broken-gif.jpg", Service::gemini,
            R"(Gemini API Error (400): {"error":{"code":400,"message":"Unsupported MIME type: image/gif","status":"INVALID_ARGUMENT"}})" },
        { "broken.gif", Service::ollama, R"(Ollama API Error (400): {"error":"invalid image type"})" },
        { "broken.webp", Service::ollama, R"(Ollama API Error (400): {"error":"invalid image type"})" },
    };
    for (const Case &c : cases) {
        for (const bool reduceSize : { false, true }) {
            SCOPED_TRACE(std::string(c.file) + (reduceSize ? ", reduced" : ", full size"));
            const Upload sent = upload(c.service, path(c.file), reduceSize);
            EXPECT_FALSE(sent.ok);
            EXPECT_EQ(sent.error, QString::fromUtf8(c.error));
            EXPECT_EQ(sent.image, ImageFixtures::readAll(path(c.file)));
        }
    }
}

TEST_F(UploadFormatTest, APicturePastTheDecodersLimitIsConvertedAsLargeAsTheLimitAllows)
{
    // 1024 x 512 at four bytes a pixel passes a limit of 1 MiB: scaled down to fit, not refused.
    const int limit = QImageReader::allocationLimit();
    // The limit is global to the process, so it must be put back even when an ASSERT returns
    // early.
    const auto restore = qScopeGuard([&] { QImageReader::setAllocationLimit(limit); });
    const QString big = path("big.webp");
    ASSERT_TRUE(ImageFixtures::writeWebp(big, ImageFixtures::quadrants(1024, 512)));
    QImageReader::setAllocationLimit(1);
    const Upload sent = upload(Service::ollama, big, false);
    // Restored before the result is decoded below, as fromData would be bound by the limit too.
    QImageReader::setAllocationLimit(limit);
    ASSERT_TRUE(sent.ok) << sent.error.toStdString();
    const QImage image = QImage::fromData(sent.image);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(qint64(image.width()) * image.height() * 4, 1024 * 1024);
    // The source needs 2 MiB, twice the limit. At a ratio of 2:1 the largest picture that fits is
    // 724 x 362, which takes 1,048,352 of 1,048,576 bytes, so 720 leaves little room for needless
    // shrinking.
    EXPECT_GE(image.width(), 720);
    EXPECT_NEAR(image.width(), image.height() * 2, 2);
}

namespace {

// An ISO media "ftyp" box: its major brand, a minor version of 0, its compatible brands.
QByteArray ftyp(const char *major, const QList<const char *> &compatible)
{
    // The size counts the whole box: 4 bytes each for the size itself, the box type, the major
    // brand and the minor version, then 4 for each compatible brand. Two brands give 24, written
    // high byte first.
    const quint32 size = quint32(16 + 4 * compatible.size());
    QByteArray box;
    for (const int shift : { 24, 16, 8, 0 })
        box.append(char((size >> shift) & 0xff));
    box.append("ftyp").append(major, 4).append(QByteArray(4, '\0'));
    for (const char *brand : compatible)
        box.append(brand, 4);
    return box;
}

} // namespace

// Calls the detection directly with header bytes, so no file name or picture plays a part.
TEST(UploadImage, AHeifsTypeComesFromEveryBrandOfItsFtypBoxAndNothingBehindIt)
{
    struct Case {
        QByteArray head;
        const char *mimeType; // none for bytes of no format known here
    };
    const Case cases[] = {
        { ftyp("heic", { "mif1", "heic" }), "image/heic" },
        // The HEVC brand only at the end of the list, the major one structural.
        { ftyp("mif1", { "mif1", "miaf", "heic" }), "image/heic" },
        { ftyp("msf1", { "msf1", "hevc" }), "image/heic" },
        { ftyp("mif1", { "mif1", "msf1", "miaf" }), "image/heif" },
        { ftyp("mif1", {}), "image/heif" },
        { ftyp("avif", { "mif1", "miaf" }), "image/avif" },
        { ftyp("mif1", { "miaf", "avis" }), "image/avif" },
        // A brand named anywhere in the box is enough; HEVC is named first.
        { ftyp("mif1", { "avif", "heix" }), "image/heic" },
        // What follows the box is no brand of it.
        { ftyp("mif1", { "mif1" }) + "heic", "image/heif" },
        { ftyp("isom", { "mp41" }) + "heic", nullptr },
        { ftyp("isom", { "mp41", "avc1" }), nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.toHex(' ').toStdString());
        const std::optional<QString> type = UploadImage::mimeTypeOf(c.head);
        // A missing type and a null expectation both become "none", so they compare equal and a
        // mismatch stays readable.
        EXPECT_EQ(type ? type->toStdString() : "none", c.mimeType ? c.mimeType : "none");
    }
}
