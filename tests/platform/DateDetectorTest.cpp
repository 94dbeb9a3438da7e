/*
 * Runs a table of texts through DateDetector::firstDate and compares the year, month and day found
 * with those expected. A text that states no full year must give no date at all, and parts that
 * are not stated must come back empty.
 */
#include "Tesmora/platform/DateDetector.h"

#include <gtest/gtest.h>

namespace {
struct DetectorCase {
    const char *text;
    int year; // 0: no date
    std::optional<int> month;
    std::optional<int> day;
};
} // namespace

TEST(DateDetector, FindsOnlyDatesThatStateAYear)
{
    const DetectorCase cases[] = {
        { "June 15", 0, {}, {} },
        { "the 15th of June", 0, {}, {} },
        { "the 1980s", 0, {}, {} },
        { "the 1980's", 0, {}, {} },
        { "pi is 3.1415", 0, {}, {} },
        { "serial 123456", 0, {}, {} },
        { "12/06/85", 0, {}, {} },
        { "", 0, {}, {} },
        { "June 15, 1985", 1985, 6, 15 },
        { "june15th1985", 1985, 6, 15 },
        { "15 June 1985", 1985, 6, 15 },
        { "the 15th of june, 1985", 1985, 6, 15 },
        { "15-Jun-1985", 1985, 6, 15 },
        { "Sept. 3 1999", 1999, 9, 3 },
        { "scan_1985_06_15", 1985, 6, 15 },
        { "1985/6/15", 1985, 6, 15 },
        { "1985\u5e746\u670815\u65e5", 1985, 6, 15 },
        { "june1985", 1985, 6, {} },
        { "December of 1960", 1960, 12, {} },
        { "sometime in 1972", 1972, {}, {} },
        // An impossible day leaves what is still stated: the year.
        { "June 31, 1985", 1985, {}, {} },
        // The earliest date wins.
        { "1970 or June 15, 1985", 1970, {}, {} },
        { "mayday 1999", 1999, {}, {} },
    };
    for (const DetectorCase &c : cases) {
        // Names the row's text in any failure message.
        SCOPED_TRACE(c.text);
        // The row with CJK date characters needs the UTF-8 decoding.
        const auto found = DateDetector::firstDate(QString::fromUtf8(c.text));
        // A mismatch here ends the whole test, so later rows do not run; the EXPECT checks below
        // let the loop go on.
        ASSERT_EQ(found.has_value(), c.year != 0);
        if (!found)
            continue;
        EXPECT_EQ(found->year, c.year);
        EXPECT_EQ(found->month, c.month);
        EXPECT_EQ(found->day, c.day);
    }
}
