/*
 * Finds the earliest stated date by running five regular expressions over the lower-cased text,
 * from a full numeric date down to a bare year. Each hit is turned into numbers by its shape, then
 * dropped if its year names a decade or the calendar has no such day. A dropped hit does not end
 * the search: later hits and less precise patterns still get their turn.
 */
#include "Tesmora/platform/DateDetector.h"

#include <QRegularExpression>

#include <array>

namespace {

struct MonthName {
    const char *name;
    int month;
};

// Longest names first, so an alternation never stops at a prefix ("sept" before "sep").
constexpr std::array<MonthName, 24> kMonths { {
    { "september", 9 },
    { "february", 2 },
    { "november", 11 },
    { "december", 12 },
    { "january", 1 },
    { "october", 10 },
    { "august", 8 },
    { "march", 3 },
    { "april", 4 },
    { "june", 6 },
    { "july", 7 },
    { "sept", 9 },
    { "jan", 1 },
    { "feb", 2 },
    { "mar", 3 },
    { "apr", 4 },
    { "may", 5 },
    { "jun", 6 },
    { "jul", 7 },
    { "aug", 8 },
    { "sep", 9 },
    { "oct", 10 },
    { "nov", 11 },
    { "dec", 12 },
} };

QString monthAlternation()
{
    QStringList names;
    for (const MonthName &m : kMonths)
        names << QString::fromLatin1(m.name);
    return names.join(QLatin1Char('|'));
}

// Expects a lower-case name as captured by the patterns; 0 means no match, which makes the date
// invalid.
int monthNumber(const QString &name)
{
    for (const MonthName &m : kMonths) {
        if (name == QLatin1String(m.name))
            return m.month;
    }
    return 0;
}

// Tells readMatch which capture group holds which part, so a shape and its regex must change
// together.
enum class Shape { yearMonthDay, dayMonthNameYear, monthNameDayYear, monthNameYear, year };

struct Pattern {
    Shape shape;
    QRegularExpression regex;
};

// A year is exactly four ASCII digits, not part of a longer number or a decimal fraction.
const QString kYear = QStringLiteral("(?<![0-9])(?<![0-9][.,])([0-9]{4})(?![0-9])");
// Takes one or two digits without a range check; a day such as 45 is dropped later, when the date
// is validated.
const QString kDay = QStringLiteral("(?<![0-9])([0-9]{1,2})");

// Built once per thread, on first use. The order matters: firstDate keeps the earlier pattern when
// two match at the same position.
const std::array<Pattern, 5> &patterns()
{
    // Adds exactly one capture group, which the group numbers in readMatch count on. The letter
    // checks on both sides keep "may" from matching in "mayor 1990".
    thread_local const QString month = QStringLiteral("(?<![a-z])(%1)(?![a-z])\\.?").arg(monthAlternation());
    thread_local const std::array<Pattern, 5> all { {
        { Shape::yearMonthDay,
            QRegularExpression(
                kYear + QStringLiteral("(?:[-/._]|\u5e74)([0-9]{1,2})(?:[-/._]|\u6708)([0-9]{1,2})(?![0-9])")) },
        { Shape::dayMonthNameYear,
            QRegularExpression(kDay + QStringLiteral("(?:st|nd|rd|th)?[\\s\\-/.]*(?:of\\s+)?") + month
                + QStringLiteral("[\\s,\\-/.]*") + kYear) },
        { Shape::monthNameDayYear,
            QRegularExpression(
                month + QStringLiteral("\\s*") + kDay + QStringLiteral("(?:st|nd|rd|th)?[\\s,]*") + kYear) },
        { Shape::monthNameYear, QRegularExpression(month + QStringLiteral("[\\s,\\-/.]*(?:of\\s+)?") + kYear) },
        { Shape::year, QRegularExpression(kYear) },
    } };
    return all;
}

// "1980s" and "1980's" name a decade.
bool followedByDecadeSuffix(const QString &text, qsizetype yearEnd)
{
    qsizetype i = yearEnd;
    if (i < text.size() && (text[i] == QLatin1Char('\'') || text[i] == QChar(0x2019)))
        ++i;
    if (i >= text.size() || text[i] != QLatin1Char('s'))
        return false;
    // A letter after the "s" means another word: "1980s" is a decade, "1980sept" is not.
    return i + 1 >= text.size() || !text[i + 1].isLetter();
}

std::optional<DateDetector::Match> readMatch(Shape shape, const QRegularExpressionMatch &m, const QString &text)
{
    DateDetector::Match out;
    out.position = m.capturedStart(0);
    int yearGroup = 0;
    switch (shape) {
    case Shape::yearMonthDay:
        yearGroup = 1;
        out.month = m.captured(2).toInt();
        out.day = m.captured(3).toInt();
        break;
    case Shape::dayMonthNameYear:
        out.day = m.captured(1).toInt();
        out.month = monthNumber(m.captured(2));
        yearGroup = 3;
        break;
    case Shape::monthNameDayYear:
        out.month = monthNumber(m.captured(1));
        out.day = m.captured(2).toInt();
        yearGroup = 3;
        break;
    case Shape::monthNameYear:
        out.month = monthNumber(m.captured(1));
        yearGroup = 2;
        break;
    case Shape::year: yearGroup = 1; break;
    }
    // Looks behind the year itself, not the whole match, since a numeric date goes on after its
    // year.
    if (followedByDecadeSuffix(text, m.capturedEnd(yearGroup)))
        return std::nullopt;
    out.year = m.captured(yearGroup).toInt();
    // Missing parts count as 1 here. "2021-02-30" fails, but the bare-year pattern then still
    // yields 2021.
    if (out.year < 1 || !out.firstDay().isValid())
        return std::nullopt;
    return out;
}

} // namespace

std::optional<DateDetector::Match> DateDetector::firstDate(const QString &text)
{
    const QString lower = text.toLower();
    std::optional<Match> best;
    // The earliest date in the text wins; at the same place the more precise shape does, and
    // the patterns are listed from most to least precise.
    for (const Pattern &p : patterns()) {
        auto it = p.regex.globalMatch(lower);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Hits come in ascending position, so none further on can beat the best. In "15 june
            // 1980" the month-year hit at 3 loses to the full date at 0.
            if (best && m.capturedStart(0) >= best->position)
                break;
            if (auto found = readMatch(p.shape, m, lower)) {
                best = found;
                break;
            }
        }
    }
    return best;
}
