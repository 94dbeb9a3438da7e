/*
 * Pins down how a GeminiResult is read from JSON and written back. Reading is strict about types
 * but not about ranges, and one bad member fails the whole record. Nulls and unknown members are
 * dropped, so a round trip returns the input without them. Failures are told apart by the error's
 * domain and code.
 */
#include "Tesmora/analysis/GeminiResult.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Text that does not parse to an object gives an empty one, so a typo in a literal shows up as
// missing members.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(GeminiResult, DefaultRecordWritesOnlyTheTwoFalseFlags)
{
    const QJsonObject json = GeminiResult {}.toJson();
    EXPECT_EQ(json, parse(R"({"dateAnalyzed":false,"locationAnalyzed":false})"));
}

TEST(GeminiResult, EmptyObjectReadsWithEveryFieldAbsentFlagsIncluded)
{
    const auto r = GeminiResult::fromJson(QJsonObject());
    ASSERT_TRUE(r.ok());
    // The optionals are tested for presence, not for their value: a latitude of 0.0 would count as
    // present here.
    EXPECT_FALSE(r->date || r->dateExplanation || r->dateCertainty || r->place || r->locationExplanation
        || r->locationCertainty || r->latitude || r->longitude);
    EXPECT_FALSE(r->dateAnalyzed.has_value());
    EXPECT_FALSE(r->locationAnalyzed.has_value());
    EXPECT_TRUE(r->toJson().isEmpty());
}

TEST(GeminiResult, NullsAreAbsentAndUnknownMembersIgnored)
{
    const auto r = GeminiResult::fromJson(parse(
        R"({"date":null,"place":"Lisbon, Portugal","dateAnalyzed":null,"extra":[1,{"x":"y"}],"confidence":"high",
            "dateCertainty":500,"locationCertainty":85.0})"));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->date.has_value());
    EXPECT_EQ(r->place, QStringLiteral("Lisbon, Portugal"));
    EXPECT_FALSE(r->dateAnalyzed.has_value());
    // 500 is kept as it stands, since reading checks the type and not a 0 to 100 range. 85.0 is a
    // whole number and so reads as 85.
    EXPECT_EQ(r->dateCertainty, 500);
    EXPECT_EQ(r->locationCertainty, 85);
}

TEST(GeminiResult, WrongTypeFailsTheWholeRecord)
{
    // The last case is a whole number too, but 1e30 does not fit an int.
    const char *cases[] = {
        R"({"date":"2001","dateCertainty":0.95})",
        R"({"date":"2001","locationCertainty":87.5})",
        R"({"dateCertainty":"85"})",
        R"({"latitude":"48.85"})",
        R"({"dateAnalyzed":1})",
        R"({"place":42})",
        R"({"dateCertainty":1e30})",
    };
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        const auto r = GeminiResult::fromJson(parse(json));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, QStringLiteral("JsonReader"));
        EXPECT_EQ(r.error().code, 3);
    }
}

TEST(GeminiResult, TextThatIsNoJsonObjectFails)
{
    const auto notJson = GeminiResult::fromJsonText("Sure! Here is the answer: {\"date\":\"2001\"}");
    ASSERT_FALSE(notJson.ok());
    EXPECT_EQ(notJson.error().code, 1);
    EXPECT_FALSE(GeminiResult::fromJsonText("[{\"date\":\"2001\"}]").ok());
    EXPECT_TRUE(GeminiResult::fromJsonText("{\"date\":\"2001\"}").ok());
}

TEST(GeminiResult, RoundTripKeepsMembersAndValues)
{
    const QJsonObject in = parse(R"({"date":"1999-07","dateExplanation":"poster","dateCertainty":70,
        "place":"Porto, Portugal","locationExplanation":null,"locationCertainty":-3,"latitude":41.1496,
        "longitude":-8.611,"dateAnalyzed":true,"locationAnalyzed":false,"other":1})");
    const auto r = GeminiResult::fromJson(in);
    ASSERT_TRUE(r.ok());
    // What should come back is the input less its null and its unknown member. The certainty of -3
    // has to survive unchanged.
    QJsonObject expected = in;
    expected.remove(QStringLiteral("locationExplanation"));
    expected.remove(QStringLiteral("other"));
    EXPECT_EQ(r->toJson(), expected);
}

TEST(GeminiResult, NonFiniteCoordinateIsWrittenAsAbsent)
{
    GeminiResult r;
    r.place = QStringLiteral("Somewhere");
    r.latitude = std::numeric_limits<double>::quiet_NaN();
    r.longitude = std::numeric_limits<double>::infinity();
    const QJsonObject json = r.toJson();
    // JSON has no NaN or infinity. Asking for the key, not the value, also catches a member
    // written as null.
    EXPECT_FALSE(json.contains(QStringLiteral("latitude")));
    EXPECT_FALSE(json.contains(QStringLiteral("longitude")));
    EXPECT_EQ(json.value(QStringLiteral("place")).toString(), QStringLiteral("Somewhere"));
}
