/*
 * Fixes the starting state of an image record, its identity-based equality, and the two answers it
 * derives from its fields: whether it has existing coordinates and whether it is cached.
 */
#include "Tesmora/model/ImageItem.h"

#include <gtest/gtest.h>

TEST(ImageItem, NewRecordHasInitialValues)
{
    const ImageItem item(QUrl::fromLocalFile(QStringLiteral("/photos/IMG_0001.JPG")));
    EXPECT_EQ(item.status, ProcessStatus::pending);
    // These fields are tested for holding a value, so one initialised to 0 would fail here just
    // like one with real data.
    EXPECT_FALSE(item.errorMessage || item.detectedDateString || item.detectedDate || item.dateExplanation
                 || item.locationExplanation || item.detectedPlace || item.dateCertainty
                 || item.locationCertainty || item.latitude || item.longitude || item.outputURL
                 || item.existingLatitude || item.existingLongitude || item.geocodedPlace
                 || item.processingDuration);
    EXPECT_FALSE(item.saveDate || item.saveLocation || item.removeDate || item.removeLocation
                 || item.dateIsInherited || item.locationIsInherited);
    EXPECT_TRUE(item.hint.isEmpty());
    EXPECT_FALSE(item.isCached());
    EXPECT_FALSE(item.hasExistingCoordinates());
    EXPECT_EQ(item.fileName(), QStringLiteral("IMG_0001.JPG"));
}

TEST(ImageItem, EqualityIsIdentity)
{
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg"));
    const ImageItem a(url);
    // Two records of the same file get different ids, so a file listed twice stays two items.
    // Comparing items therefore does not find duplicate files.
    const ImageItem b(url);
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a == b);

    ImageItem changed = a;
    changed.status = ProcessStatus::completed;
    changed.latitude = 48.85;
    changed.detectedDate = QDateTime(QDate(1985, 6, 15), QTime(0, 0), Qt::UTC);
    // Copies share the id, so a record matches its earlier copy whatever its progress; changes
    // must be looked for field by field.
    EXPECT_TRUE(changed == a);
}

TEST(ImageItem, ExistingCoordinatesNeedBothHalves)
{
    ImageItem item(QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")));
    item.existingLatitude = 10;
    EXPECT_FALSE(item.hasExistingCoordinates());
    // Zero is a real coordinate: 0/0 counts as a position, whereas 10 with no longitude does not.
    // The test must ask for presence, not for a non-zero value.
    item.existingLatitude = 0;
    item.existingLongitude = 0;
    EXPECT_TRUE(item.hasExistingCoordinates());
    // A cacheHash alone makes the record count as cached; no other field is touched.
    item.cacheHash = QStringLiteral("ab");
    EXPECT_TRUE(item.isCached());
}
