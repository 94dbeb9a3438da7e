#include "Tesmora/platform/HeifCodedSize.h"
#include "Tesmora/platform/ImageDecoder.h"

#include "tests/support/HeifFixtures.h"
#include "tests/support/ImageFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The check on bytes in memory; `asked`, when given, adds up the bytes it reads.
bool withinHeaders(const QByteArray &file, qint64 *asked = nullptr)
{
    return HeifCodedSize::withinHeaders(file.size(), [&](qint64 at, qint64 length, char *into) {
        if (at < 0 || length < 0 || at > file.size() || length > file.size() - at)
            return false;
        if (asked)
            *asked += length;
        std::memcpy(into, file.constData() + at, size_t(length));
        return true;
    });
}

QImage decoded(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!ImageFixtures::writeAll(path, bytes))
        return {};
    return ImageDecoder::decode(path, [](QSize size) { return size; });
}

// A picture libheif coded, its configuration and data.
HeifFixtures::Coded coded(const QTemporaryDir &dir, QSize size)
{
    const QString path = dir.filePath(QStringLiteral("coded-%1x%2.heic").arg(size.width()).arg(size.height()));
    if (!ImageFixtures::writeHeic(path, ImageFixtures::quadrants(size.width(), size.height())))
        return {};
    return HeifFixtures::coded(ImageFixtures::readAll(path));
}

// One HEVC picture with the configuration and data given, stated as `stated` (none when empty).
QByteArray picture(const QByteArray &hvcC, const QByteArray &data, QSize stated)
{
    HeifFixtures::Layout layout;
    layout.properties = { hvcC };
    HeifFixtures::Item item { .type = "hvc1", .properties = { 0 }, .data = data };
    if (!stated.isEmpty()) {
        layout.properties.append(HeifFixtures::ispe(stated));
        item.properties.append(1);
    }
    layout.items = { item };
    return HeifFixtures::heif(layout);
}

// A grid (rows x columns of one tile) or an overlay (the tile at the canvas's corner) over a tile
// of 64 x 64, its canvas stated as `stated` (none when empty).
QByteArray derived(const HeifFixtures::Coded &tile, const char *type, QSize canvas, QSize stated)
{
    HeifFixtures::Layout layout;
    layout.properties = { tile.hvcC, HeifFixtures::ispe({ 64, 64 }) };
    HeifFixtures::Item item { .type = type,
        .data = qstrcmp(type, "grid") == 0 ? HeifFixtures::gridDescriptor(1, 1, canvas)
                                           : HeifFixtures::overlayDescriptor(canvas, { { 0, 0 } }),
        .inIdat = true,
        .from = { 2 } };
    if (!stated.isEmpty()) {
        layout.properties.append(HeifFixtures::ispe(stated));
        item.properties = { 2 };
    }
    const HeifFixtures::Item picture { .type = "hvc1", .properties = { 0, 1 }, .data = tile.data, .hidden = true };
    layout.items = { item, picture };
    return HeifFixtures::heif(layout);
}

} // namespace

TEST(HeifCodedSize, ItemsSharingTheirDataAreRefusedOnceTheirReadsPassTheFilesSize)
{
    QTemporaryDir dir;
    const HeifFixtures::Coded small = coded(dir, { 64, 64 });
    ASSERT_FALSE(small.hvcC.isEmpty());
    const QList<QByteArray> sets = HeifFixtures::units(small.hvcC, 33);
    ASSERT_EQ(sets.size(), 1);
    // 2 MiB of 4-KB sequence parameter sets, each coding 64 x 64 as every item states, and 400
    // items that all name that one range: each set read once an item is 800 MB.
    const QByteArray set = sets[0] + QByteArray(4096 - 4 - sets[0].size(), char(0xff));
    HeifFixtures::Layout layout;
    layout.properties = { small.hvcC, HeifFixtures::ispe({ 64, 64 }) };
    layout.shared = HeifFixtures::framed(QList<QByteArray>(512, set));
    for (int i = 0; i < 400; ++i) {
        layout.items.append({ .type = "hvc1", .properties = { 0, 1 }, .sharedLength = layout.shared.size() });
    }
    const QByteArray file = HeifFixtures::heif(layout);
    qint64 asked = 0;
    EXPECT_FALSE(withinHeaders(file, &asked));
    EXPECT_LT(asked, 4 * file.size()) << "bytes read for a file of " << file.size();
    EXPECT_TRUE(decoded(dir, "shared.heic", file).isNull());

    // One item whose 2 MiB are its parameter set and slices of 4 KB is read as any picture.
    QByteArray slice = set;
    slice[0] = char(1 << 1);
    layout.shared = HeifFixtures::framed(QList<QByteArray> { set } + QList<QByteArray>(511, slice));
    layout.items = { { .type = "hvc1", .properties = { 0, 1 }, .sharedLength = layout.shared.size() } };
    EXPECT_TRUE(withinHeaders(HeifFixtures::heif(layout)));
}

TEST(HeifCodedSize, AnItemsDataIsWalkedWithTheLengthSizeItsConfigurationGives)
{
    QTemporaryDir dir;
    const HeifFixtures::Coded small = coded(dir, { 64, 64 });
    ASSERT_FALSE(small.hvcC.isEmpty());
    // A sequence parameter set coding 8192 x 4320.
    const QByteArray large = HeifFixtures::coded(
        ImageFixtures::readAll(QStringLiteral(TESMORA_TEST_DATA_DIR "/hostile/heic-coded-8192x4320-stated-67x45.heic")))
                                 .hvcC;
    const QList<QByteArray> sets = HeifFixtures::units(large, 33);
    ASSERT_EQ(sets.size(), 1);
    for (const int lengthSize : { 1, 2, 3, 4 }) {
        SCOPED_TRACE(lengthSize);
        const QByteArray hvcC = HeifFixtures::withLengthSize(small.hvcC, lengthSize);
        // In front of its data, behind lengths of that size: a decoder that heeds them takes it.
        const QByteArray lying = picture(hvcC, HeifFixtures::framed({ sets[0] }, lengthSize), { 64, 64 });
        EXPECT_FALSE(withinHeaders(lying));
        const QByteArray truthful =
            picture(hvcC, HeifFixtures::framed(HeifFixtures::units(small.hvcC, 33), lengthSize), { 64, 64 });
        EXPECT_TRUE(withinHeaders(truthful));
    }
}

TEST(HeifCodedSize, AnOverlayIsHeldToItsHeaderAsAGridIs)
{
    QTemporaryDir dir;
    const HeifFixtures::Coded tile = coded(dir, { 64, 64 });
    ASSERT_FALSE(tile.hvcC.isEmpty());
    for (const char *type : { "grid", "iovl" }) {
        SCOPED_TRACE(type);
        const QByteArray truthful = derived(tile, type, { 64, 64 }, { 64, 64 });
        EXPECT_TRUE(withinHeaders(truthful));
        const QImage image = decoded(dir, "truthful.heic", truthful);
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_TRUE(ImageFixtures::near(image.pixel(4, 4), Qt::red));
        EXPECT_TRUE(ImageFixtures::near(image.pixel(60, 60), Qt::blue));

        // A canvas of 4000 x 3000 stated as 64 x 64: libheif allocates the canvas.
        const QByteArray lying = derived(tile, type, { 4000, 3000 }, { 64, 64 });
        EXPECT_FALSE(withinHeaders(lying));
        EXPECT_TRUE(decoded(dir, "lying.heic", lying).isNull());
    }
}

TEST(HeifCodedSize, APictureGridOrOverlayWithoutItsSizeIsRefused)
{
    QTemporaryDir dir;
    const HeifFixtures::Coded tile = coded(dir, { 64, 64 });
    ASSERT_FALSE(tile.hvcC.isEmpty());
    struct Case {
        const char *name;
        QByteArray stated;
        QByteArray unstated;
    };
    const Case cases[] = {
        { "picture", picture(tile.hvcC, tile.data, { 64, 64 }), picture(tile.hvcC, tile.data, {}) },
        { "grid", derived(tile, "grid", { 64, 64 }, { 64, 64 }), derived(tile, "grid", { 64, 64 }, {}) },
        { "overlay", derived(tile, "iovl", { 64, 64 }, { 64, 64 }), derived(tile, "iovl", { 64, 64 }, {}) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(withinHeaders(c.stated));
        EXPECT_FALSE(withinHeaders(c.unstated));
    }
}
