/*
 * Pins down the exact texts for money, times and coordinates, and which typed coordinates are
 * accepted. The tables pair an input with its expected result, and LocaleScope sets the default
 * locale around the calls. Money follows that locale, while times and coordinates must read the
 * same under a German one.
 */
#include "Tesmora/presentation/TextFormats.h"
#include "tests/support/LocaleScope.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

TEST(TextFormats, MoneyAlwaysShowsDollarsInTheUsersLocale)
{
    // The two expected texts differ in precision: queue rounds 1.23456 to four decimals, spend
    // keeps all five. Both show at least two, so 2.5 becomes 2.50. Amounts under a cent are put in
    // words for queue only.
    struct Case {
        QLocale::Language language;
        QLocale::Territory territory;
        double amount;
        const char *queue;
        const char *spend;
    } cases[] = {
        { QLocale::English, QLocale::UnitedStates, 1.23456, "$1.2346", "$1.23456" },
        { QLocale::English, QLocale::UnitedStates, 2.5, "$2.50", "$2.50" },
        { QLocale::English, QLocale::UnitedStates, 0.1825, "$0.1825", "$0.1825" },
        { QLocale::English, QLocale::UnitedStates, 1234.5, "$1,234.50", "$1,234.50" },
        { QLocale::English, QLocale::UnitedStates, 0, "less than $0.01", "$0.00" },
        { QLocale::English, QLocale::UnitedStates, 0.00999, "less than $0.01", "$0.00999" },
        // Another locale's separators and order, but never its own currency.
        { QLocale::German, QLocale::Germany, 1.23456, "1,2346\u00a0$", "1,23456\u00a0$" },
        { QLocale::Japanese, QLocale::Japan, 2.5, "$2.50", "$2.50" },
        // No convention of its own (LANG unset): the symbol first, as in the C format.
        { QLocale::C, QLocale::AnyTerritory, 0.4823, "$0.4823", "$0.4823" },
        { QLocale::C, QLocale::AnyTerritory, 1234.5, "$1234.50", "$1234.50" },
    };
    for (const Case &c : cases) {
        LocaleScope locale(QLocale(c.language, c.territory));
        SCOPED_TRACE(QLocale().name().toStdString() + " " + std::to_string(c.amount));
        // The German texts contain a no-break space, which takes more than one byte in UTF-8, so
        // Latin-1 decoding would not do.
        EXPECT_EQ(TextFormats::queueCost(c.amount), QString::fromUtf8(c.queue));
        EXPECT_EQ(TextFormats::spend(c.amount), QString::fromUtf8(c.spend));
    }
    // A negative amount gets the same words as any other below one cent.
    EXPECT_EQ(TextFormats::queueCost(-3), QStringLiteral("less than $0.01"));
}

TEST(TextFormats, ElapsedAndDurationTexts)
{
    // Elapsed cuts off fractions, so 59.9 gives 59s, while duration keeps one decimal below a
    // minute. From 60 seconds on both agree, and minutes are not turned into hours: 3725 is 62
    // times 60 plus 5.
    const struct {
        double seconds;
        const char *elapsed;
        const char *duration;
    } cases[] = {
        { 0, "0s", "0.0s" },
        { 12.34, "12s", "12.3s" },
        { 42, "42s", "42.0s" },
        { 59.9, "59s", "59.9s" },
        { 60, "1m 0s", "1m 0s" },
        { 125.4, "2m 5s", "2m 5s" },
        { 3725, "62m 5s", "62m 5s" },
    };
    // German writes a decimal comma, so the expected 12.3s shows that the locale is not used.
    LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    for (const auto &c : cases) {
        EXPECT_EQ(TextFormats::elapsed(c.seconds), QString::fromLatin1(c.elapsed)) << c.seconds;
        EXPECT_EQ(TextFormats::duration(c.seconds), QString::fromLatin1(c.duration)) << c.seconds;
    }
}

TEST(TextFormats, CoordinatesAreWrittenAndReadInTheCLocaleWhateverTheUsersLocale)
{
    LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TextFormats::coordinates(48.8566, 2.3522), QStringLiteral("48.856600, 2.352200"));
    // The last argument is the number of decimals, six when left out. Rounded to four, -33.86786
    // becomes -33.8679.
    EXPECT_EQ(TextFormats::coordinates(-33.86786, 151.20732, 4), QStringLiteral("-33.8679, 151.2073"));

    const struct {
        const char *text;
        std::optional<double> latitude;
    } numbers[] = {
        { "48.8566", 48.8566 },
        { "  -90 ", -90.0 },
        { "90.0001", std::nullopt },
        { "48,8566", std::nullopt },
        { "1,000", std::nullopt },
        { "48.8566x", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
        { "", std::nullopt },
    };
    // Spaces around a number are accepted, and so is the limit of 90 itself. A comma is refused
    // even under the German locale, and so are nan and inf, which no range check should let
    // through.
    for (const auto &n : numbers)
        EXPECT_EQ(TextFormats::parseLatitude(QString::fromLatin1(n.text)), n.latitude) << n.text;
    EXPECT_EQ(TextFormats::parseLongitude(QStringLiteral("-180")), -180.0);
    EXPECT_FALSE(TextFormats::parseLongitude(QStringLiteral("180.5")));

    const auto position = TextFormats::parsePosition(QStringLiteral("48.8566, 2.3522"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->latitude, 48.8566);
    EXPECT_EQ(position->longitude, 2.3522);
    // In turn: no comma, three parts, a latitude beyond 90, a longitude beyond 180, and words in
    // place of numbers.
    for (const char *bad : { "48.8566 2.3522", "48.8566, 2.3522, 1", "95, 2", "48, 200", "Paris, France" })
        EXPECT_FALSE(TextFormats::parsePosition(QString::fromLatin1(bad))) << bad;
}
