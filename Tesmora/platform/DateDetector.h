#pragma once

#include <QDate>
#include <QString>

#include <optional>

// Finds the first calendar date stated in free text. Only a text that names a year (four
// digits) counts: "June 15" is never completed with the current year, and a decade ("the
// 1980s") is not a year. Month names are English. Purely textual; no locale, no clock.
class DateDetector {
public:
    struct Match {
        int year = 0;
        std::optional<int> month;
        std::optional<int> day; // only with a month
        qsizetype position = 0; // start of the match in the text

        // The first day of what the text states: the day, or the first of the month or year.
        QDate firstDay() const { return QDate(year, month.value_or(1), day.value_or(1)); }
    };

    static std::optional<Match> firstDate(const QString &text);
};
