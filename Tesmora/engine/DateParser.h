#pragma once

#include "Tesmora/engine/DateParseResult.h"

#include <QString>

#include <optional>

// Turns the model's date text and its date explanation into instants. Pure: no engine state,
// no locale, no clock; the calendar is the proleptic Gregorian one of QDate.
class DateParser {
public:
    // The model's date text: "yyyy-MM-dd", "yyyy-MM" or "yyyy" anywhere in it (midnight UTC),
    // else a date stated in free text. A remark in parentheses moves into `explanationOut`
    // when that is still empty.
    static std::optional<DateParseResult> parseCleanDate(const QString &text, std::optional<QString> &explanationOut);
    static std::optional<DateParseResult> parseCleanDate(const QString &text);

    // A complete day, month and year inside an explanation (noon UTC). Days and months past
    // their range carry over into the next month or year ("31 feb 1990" is 3 March 1990).
    static std::optional<DateParseResult> extractPreciseDate(const QString &text);

    // The UTC calendar day of `instant` as "yyyy-MM-dd": ASCII digits, Gregorian, whatever the
    // user's locale. This is the day shown, written into files and used in file names.
    static QString formatDay(const QDateTime &instant);
};
