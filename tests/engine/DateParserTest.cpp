/*
 * Checks how dates are read out of free text and written back as a day. Two tables pair a text
 * with the expected date or with no result, one for short date texts and one for explanations in
 * prose. Further tests follow the explanation argument, which goes into the parser and may come
 * back filled from a remark in parentheses. The last test switches the process-wide default locale
 * and sets it back at its end.
 */
#include "Tesmora/engine/DateParser.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The default of midnight fits the dates of parseCleanDate; the rows for extractPreciseDate pass
// 12, because that function puts its dates at noon.
QDateTime utc(int y, int m, int d, int hour = 0)
{
    return QDateTime(QDate(y, m, d), QTime(hour, 0), Qt::UTC);
}

// An absent date means that the parser must return nothing; partial is not compared then, since
// the loop skips the remaining checks.
struct CleanCase {
    const char *text;
    std::optional<QDateTime> date;
    bool partial;
};

} // namespace

TEST(DateParser, CleanDateTextTable)
{
    // Partial is true when the day, or month and day, had to be filled in with 1. "1985-02-30"
    // names no real day, so the month pattern yields 1 February; in "1985-13-01" the month fails
    // as well and only the year is left, giving 1 January.
    const CleanCase cases[] = {
        { "1985-06-15", utc(1985, 6, 15), false },
        { "1985-06", utc(1985, 6, 1), true },
        { "1985", utc(1985, 1, 1), true },
        { " 1985-06-15. ", utc(1985, 6, 15), false },
        { "1985-06-15,-_", utc(1985, 6, 15), false },
        { "\n1985-06-15 \t", utc(1985, 6, 15), false },
        { "circa 1985-06-15 or so", utc(1985, 6, 15), false },
        // An impossible day or month falls back to the next, less precise pattern.
        { "1985-02-30", utc(1985, 2, 1), true },
        { "1985-13-01", utc(1985, 1, 1), true },
        { "1985-06-15T10:30", utc(1985, 6, 1), true },
        { "15/06/1985", utc(1985, 1, 1), true },
        { "June 15, 1985", utc(1985, 1, 1), true },
        // Only the first match of a pattern is tried.
        { "1985-02-30 or 1986-03-04", utc(1985, 2, 1), true },
        { "0000", std::nullopt, false },
        { "", std::nullopt, false },
        { "   ", std::nullopt, false },
        { "unknown", std::nullopt, false },
        { "null", std::nullopt, false },
        // No stand-alone year: the free-text detector decides, and it needs a stated year.
        { "the 1980s", std::nullopt, false },
        { "June 15", std::nullopt, false },
        { "15 de junio", std::nullopt, false },
        { "June15th1985", utc(1985, 6, 15), false },
        { "photo_1985_06_15", utc(1985, 6, 15), false },
        { "1985\u5e746\u670815\u65e5", utc(1985, 6, 15), false },
        { "summer of1985", utc(1985, 1, 1), true },
        { "mid-june1985", utc(1985, 6, 1), true },
    };
    for (const CleanCase &c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = DateParser::parseCleanDate(QString::fromUtf8(c.text));
        // ASSERT leaves the whole test, so the rows after a mismatch do not run; it also guards
        // the dereference of c.date below.
        ASSERT_EQ(result.has_value(), c.date.has_value());
        if (!result)
            continue;
        EXPECT_EQ(result->date, *c.date) << result->date.toString(Qt::ISODate).toStdString();
        // QDateTime compares instants, so the equality above would also hold for the same moment
        // in another zone; the time spec needs its own check.
        EXPECT_EQ(result->date.timeSpec(), Qt::UTC);
        EXPECT_EQ(result->isPartial, c.partial);
    }
}

TEST(DateParser, RemarkInParenthesesBecomesTheExplanationWhenNoneIsGiven)
{
    std::optional<QString> explanation;
    auto result = DateParser::parseCleanDate(QStringLiteral("1985-06-15 (judging by the clothes)"), explanation);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->date, utc(1985, 6, 15));
    EXPECT_EQ(explanation, QStringLiteral("judging by the clothes"));

    // A present but null string counts as no explanation given, so the remark replaces it. Its
    // outer blanks are trimmed, and the year after the parentheses is still found.
    explanation = QString();
    result = DateParser::parseCleanDate(QStringLiteral("(  around then ) 1990"), explanation);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->date, utc(1990, 1, 1));
    EXPECT_EQ(explanation, QStringLiteral("around then"));

    // An empty remark is cut out but leaves the explanation absent.
    explanation.reset();
    result = DateParser::parseCleanDate(QStringLiteral("1990 ()"), explanation);
    ASSERT_TRUE(result);
    EXPECT_FALSE(explanation);
}

TEST(DateParser, GivenExplanationKeepsParenthesesInTheText)
{
    std::optional<QString> explanation = QStringLiteral("the car model");
    const auto result = DateParser::parseCleanDate(QStringLiteral("1985-06-15 (judging by the clothes)"), explanation);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->date, utc(1985, 6, 15));
    EXPECT_EQ(explanation, QStringLiteral("the car model"));

    // Here the year inside the parentheses is what the text states.
    explanation = QStringLiteral("given");
    EXPECT_TRUE(DateParser::parseCleanDate(QStringLiteral("(1985)"), explanation));
}

TEST(DateParser, YearInParenthesesMovesOutAndLeavesNoDate)
{
    std::optional<QString> explanation;
    // Cutting out the remark takes the only year along, so nothing is left to read as a date, yet
    // the explanation is still filled.
    EXPECT_FALSE(DateParser::parseCleanDate(QStringLiteral("(1985)"), explanation));
    EXPECT_EQ(explanation, QStringLiteral("1985"));

    // A ")" before the "(" is no remark.
    explanation.reset();
    EXPECT_TRUE(DateParser::parseCleanDate(QStringLiteral(") 1985 ("), explanation));
    EXPECT_FALSE(explanation);
}

TEST(DateParser, PreciseDateFromExplanationTable)
{
    // Carrying over works by counting on: February 1990 has 28 days, so day 31 is three past its
    // end and becomes 3 March; month 13 becomes January 1991, and day 0 of February the last day
    // of January.
    const std::pair<const char *, std::optional<QDateTime>> cases[] = {
        { "Taken on 15 de marzo de 1985", utc(1985, 3, 15, 12) },
        { "photographed June 15th, 1985", utc(1985, 6, 15, 12) },
        { "1985/6/15", utc(1985, 6, 15, 12) },
        { "dated 1985-06-15 on the back", utc(1985, 6, 15, 12) },
        { "15 june 1985", utc(1985, 6, 15, 12) },
        { "15 JUNE 1985", utc(1985, 6, 15, 12) },
        { "3 sept 1999", utc(1999, 9, 3, 12) },
        { "3 sep 1999", utc(1999, 9, 3, 12) },
        { "1 ene 2000", utc(2000, 1, 1, 12) },
        { "4 dic 2000", utc(2000, 12, 4, 12) },
        { "8 ago 1970", utc(1970, 8, 8, 12) },
        { "20 de abr de 1971", utc(1971, 4, 20, 12) },
        { "el 2 de septiembre de 1945", utc(1945, 9, 2, 12) },
        { "diciembre 24, 1960", utc(1960, 12, 24, 12) },
        { "12 May 2001, printed 3 June 1999", utc(2001, 5, 12, 12) },
        { "Mayo 5 1990", utc(1990, 5, 5, 12) },
        // Out-of-range days and months carry over.
        { "31 feb 1990", utc(1990, 3, 3, 12) },
        { "1990/13/1", utc(1991, 1, 1, 12) },
        { "1990/2/0", utc(1990, 1, 31, 12) },
        // A first pattern that is no date passes on to the next one.
        { "15 june 0000, or rather 1985/6/16", utc(1985, 6, 16, 12) },
        { "dec 1985", std::nullopt },
        { "june 1985", std::nullopt },
        { "the 15th", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto result = DateParser::extractPreciseDate(QString::fromUtf8(text));
        ASSERT_EQ(result.has_value(), expected.has_value());
        if (!result)
            continue;
        EXPECT_EQ(result->date, *expected) << result->date.toString(Qt::ISODate).toStdString();
        EXPECT_FALSE(result->isPartial);
    }
}

TEST(DateParser, FormatDayIsTheUtcCalendarDayInAsciiDigits)
{
    // The Arabic locale of Egypt writes numbers with its own digits, so a formatter that followed
    // the default locale would fail the comparisons below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(DateParser::formatDay(utc(1985, 6, 15)), QStringLiteral("1985-06-15"));
    EXPECT_EQ(DateParser::formatDay(utc(1985, 6, 15, 12)), QStringLiteral("1985-06-15"));
    EXPECT_EQ(DateParser::formatDay(utc(987, 1, 2)), QStringLiteral("0987-01-02"));
    // An instant late in the UTC day is still that day, whatever zone it is expressed in.
    const QDateTime lateUtc(QDate(1985, 6, 15), QTime(23, 30), QTimeZone::utc());
    // Tokyo is nine hours ahead, so this instant reads 08:30 on 16 June there; the expected day
    // shows that it is converted back to UTC before formatting.
    EXPECT_EQ(DateParser::formatDay(lateUtc.toTimeZone(QTimeZone("Asia/Tokyo"))), QStringLiteral("1985-06-15"));
    EXPECT_EQ(DateParser::formatDay(QDateTime()), QString());
    QLocale::setDefault(QLocale::c());
}
