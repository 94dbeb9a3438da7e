#include "Tesmora/maps/OfflineBaseMap.h"

#include <QFile>

#include <cmath>

#include <gtest/gtest.h>

TEST(OfflineBaseMap, ShippedMapHasLandAndBorders)
{
    const OfflineBaseMap &map = OfflineBaseMap::shipped();
    EXPECT_GT(map.polygons().size(), 1000);
    EXPECT_GT(map.borders().size(), 100);
    // Projected into the unit square; land across the date line runs a little past its edge
    // rather than jumping across the world (which would paint a band right across it).
    int acrossTheDateLine = 0;
    for (const OfflineBaseMap::Polygon &p : map.polygons()) {
        ASSERT_GE(p.bounds.left(), -0.1);
        ASSERT_LE(p.bounds.right(), 1.1);
        ASSERT_GE(p.bounds.top(), 0.0);
        ASSERT_LE(p.bounds.bottom(), 1.0);
        acrossTheDateLine += p.bounds.left() < 0 || p.bounds.right() > 1;
        if (p.bounds.width() > 0.99)
            continue; // Antarctica goes right round
        for (const QPolygonF &ring : p.rings) {
            for (qsizetype i = 0; i < ring.size(); ++i)
                ASSERT_LT(std::abs(ring[i].x() - ring[(i + 1) % ring.size()].x()), 0.5);
        }
    }
    EXPECT_GE(acrossTheDateLine, 2); // the east of Siberia, and islands of the Pacific
}

TEST(OfflineBaseMap, DamagedDataIsRefusedWhole)
{
    QFile file(QStringLiteral(TESMORA_SOURCE_DIR "/data/basemap-50m.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    ASSERT_TRUE(OfflineBaseMap::decode(good));

    const QByteArray raw = qUncompress(good);
    const QByteArray damaged[] = {
        {}, good.left(3), good.left(good.size() / 2), qCompress(QByteArray("TBM2") + raw.mid(4)),
        qCompress(raw.left(raw.size() - 7)), QByteArray("\x7f\xff\xff\xff", 4) + good.mid(4), // claims 2 GB
    };
    for (const QByteArray &data : damaged) {
        SCOPED_TRACE(data.size());
        EXPECT_FALSE(OfflineBaseMap::decode(data));
    }
}
