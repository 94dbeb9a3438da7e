/*
 * Checks how logNumber writes doubles: as few digits as still read back to the same value, and at
 * least one after the point.
 */
#include "Tesmora/platform/Log.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Log, NumbersUseShortestRoundTripFormWithPointZero)
{
    struct Case {
        double value;
        const char *text;
    };
    // 0.1 + 0.2 needs all 17 digits to read back exactly, and 1e-7 must not turn into exponent
    // form.
    const Case cases[] = {
        {48.0, "48.0"}, {2.3522, "2.3522"}, {-0.5, "-0.5"}, {0.0, "0.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {1e-7, "0.0000001"}, {-73.985656, "-73.985656"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(logNumber(c.value), QString::fromLatin1(c.text));
        EXPECT_EQ(logNumber(c.value).toDouble(), c.value);
    }
    EXPECT_EQ(logNumber(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("nan"));
}
