/*
 * Sends favourite places through encodeList() and decodeList() and fixes what the JSON form
 * accepts, how ids are written, and what equality means. Damaged input fails the whole list,
 * whereas a non-finite coordinate costs only its own entry, because that one is dropped on the
 * writing side.
 */
#include "Tesmora/model/FavoritePlace.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

TEST(FavoritePlace, ListRoundTripKeepsEveryField)
{
    // The names cover quotes that need escaping, an empty text and characters outside ASCII. The
    // coordinates are compared without tolerance, so the writer must keep enough digits to restore
    // the same double.
    const QList<FavoritePlace> places = {
        FavoritePlace(QStringLiteral("Grandma's \"house\""), 48.137154, 11.576124),
        FavoritePlace(QString(), -33.8688, -151.2093),
        FavoritePlace(QStringLiteral("東京 · Zürich"), 0.5, -0.25),
    };
    const auto decoded = FavoritePlace::decodeList(FavoritePlace::encodeList(places));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), places.size());
    for (int i = 0; i < places.size(); ++i) {
        EXPECT_EQ((*decoded)[i].id, places[i].id);
        EXPECT_EQ((*decoded)[i].name, places[i].name);
        EXPECT_EQ((*decoded)[i].latitude, places[i].latitude);
        EXPECT_EQ((*decoded)[i].longitude, places[i].longitude);
    }
}

TEST(FavoritePlace, WrittenFormHasUpperCaseIdAndFourKeys)
{
    // The id is given in lower case, and QUuid::toString() would by default give lower case in
    // braces; the written form must have capitals and no braces.
    const FavoritePlace p(QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000abcd")),
                          QStringLiteral("Home"), 1, 2);
    const QJsonObject o = p.toJson();
    EXPECT_EQ(o.keys().size(), 4);
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(), QStringLiteral("A1B2C3D4-0000-4000-8000-00000000ABCD"));
}

TEST(FavoritePlace, DecodingRules)
{
    struct Case {
        const char *json;
        bool ok;
    };
    // Ids are accepted in either letter case and unknown keys are ignored, but types are strict:
    // "1" is no latitude and 5 is no name. The id in braces is refused although QUuid itself can
    // parse it. An empty array is a valid list, while a single object or broken JSON is not.
    const Case cases[] = {
        {R"([{"id":"a1b2c3d4-0000-4000-8000-00000000abcd","name":"x","latitude":48,"longitude":2.5}])", true},
        {R"([{"id":"A1B2C3D4-0000-4000-8000-00000000ABCD","name":"x","latitude":1,"longitude":2,"color":"red"}])", true},
        {R"([])", true},
        // The second entry lacks its longitude: the whole list fails.
        {R"([{"id":"A1B2C3D4-0000-4000-8000-00000000ABCD","name":"a","latitude":1,"longitude":2},
             {"id":"B1B2C3D4-0000-4000-8000-00000000ABCD","name":"b","latitude":1}])", false},
        {R"([{"id":"not-a-uuid","name":"x","latitude":1,"longitude":2}])", false},
        {R"([{"id":"{A1B2C3D4-0000-4000-8000-00000000ABCD}","name":"x","latitude":1,"longitude":2}])", false},
        {R"([{"id":"A1B2C3D4-0000-4000-8000-00000000ABCD","name":"x","latitude":"1","longitude":2}])", false},
        {R"([{"id":"A1B2C3D4-0000-4000-8000-00000000ABCD","name":5,"latitude":1,"longitude":2}])", false},
        {R"({"id":"A1B2C3D4-0000-4000-8000-00000000ABCD"})", false},
        {R"(not json)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = FavoritePlace::decodeList(QByteArray(c.json));
        EXPECT_EQ(decoded.has_value(), c.ok);
    }
    const auto whole = FavoritePlace::decodeList(QByteArray(cases[0].json));
    ASSERT_TRUE(whole);
    // A JSON number without a fraction, 48, is a valid coordinate and arrives as 48.0.
    EXPECT_EQ(whole->at(0).latitude, 48.0);
}

// JSON has no NaN or infinity, and Qt writes null for them. Such an entry would fail the type
// check on reading and take the good ones with it, so the encoder has to leave it out: three go
// in, one comes back.
TEST(FavoritePlace, NonFiniteEntryIsLeftOutInsteadOfFailingTheList)
{
    const QList<FavoritePlace> places = {
        FavoritePlace(QStringLiteral("ok"), 1, 2),
        FavoritePlace(QStringLiteral("bad"), std::numeric_limits<double>::quiet_NaN(), 2),
        FavoritePlace(QStringLiteral("also bad"), 1, std::numeric_limits<double>::infinity()),
    };
    const auto decoded = FavoritePlace::decodeList(FavoritePlace::encodeList(places));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1);
    EXPECT_EQ(decoded->at(0).name, QStringLiteral("ok"));
}

TEST(FavoritePlace, EqualityIsIdentity)
{
    FavoritePlace a(QStringLiteral("Home"), 1, 2);
    const FavoritePlace b(QStringLiteral("Home"), 1, 2);
    EXPECT_FALSE(a == b);
    // The copy keeps the id, so it still equals the original after name and latitude change. Hence
    // == cannot be used to detect an edit.
    const FavoritePlace before = a;
    a.name = QStringLiteral("Renamed");
    a.latitude = 3;
    EXPECT_TRUE(a == before);
}
