#pragma once

#include <QDateTime>

// A date read from a model's answer. `date` is an instant at midnight or noon UTC whose UTC
// calendar day is the day meant; `isPartial` says only the year, or year and month, were known.
struct DateParseResult {
    QDateTime date;
    bool isPartial = false;
};
