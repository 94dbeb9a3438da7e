#include "Tesmora/engine/DateParser.h"

#include "Tesmora/platform/DateDetector.h"

#include <QRegularExpression>

#include <array>

namespace {

// \b and \d follow Unicode, so "1985年" has no word boundary after its year. A match in other
// digits than ASCII does not read as a number, and that step then fails.
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

struct MonthName {
    const char *name;
    int month;
};

constexpr std::array<MonthName, 40> kMonthNames { {
    { "january", 1 },
    { "jan", 1 },
    { "enero", 1 },
    { "ene", 1 },
    { "february", 2 },
    { "feb", 2 },
    { "febrero", 2 },
    { "march", 3 },
    { "mar", 3 },
    { "marzo", 3 },
    { "april", 4 },
    { "apr", 4 },
    { "abril", 4 },
    { "abr", 4 },
    { "may", 5 },
    { "mayo", 5 },
    { "june", 6 },
    { "jun", 6 },
    { "junio", 6 },
    { "july", 7 },
    { "jul", 7 },
    { "julio", 7 },
    { "august", 8 },
    { "aug", 8 },
    { "agosto", 8 },
    { "ago", 8 },
    { "september", 9 },
    { "sept", 9 },
    { "sep", 9 },
    { "septiembre", 9 },
    { "october", 10 },
    { "oct", 10 },
    { "octubre", 10 },
    { "november", 11 },
    { "nov", 11 },
    { "noviembre", 11 },
    { "december", 12 },
    { "dec", 12 },
    { "diciembre", 12 },
    { "dic", 12 },
} };

// The alternation keeps the table's order: where a name is a prefix of a later one, the
// regex engine backtracks into the longer name when the shorter cannot complete the match.
QString monthAlternation()
{
    QStringList names;
    for (const MonthName &m : kMonthNames)
        names << QString::fromLatin1(m.name);
    return names.join(QLatin1Char('|'));
}

std::optional<int> monthNumber(const QString &name)
{
    for (const MonthName &m : kMonthNames) {
        if (name == QLatin1String(m.name))
            return m.month;
    }
    return std::nullopt;
}

std::optional<int> readNumber(const QString &digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QDateTime utcAt(QDate day, int hour)
{
    return QDateTime(day, QTime(hour, 0), Qt::UTC);
}

bool endsWithStrippable(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar last = text.back();
    return last == QLatin1Char('-') || last == QLatin1Char('_') || last == QLatin1Char(',') || last == QLatin1Char('.')
        || last == QLatin1Char(' ');
}

// The parenthesis rule: a remark "(...)" is cut out of the date text, and kept as the
// explanation when none was given.
void moveRemarkToExplanation(QString &text, std::optional<QString> &explanationOut)
{
    if (explanationOut && !explanationOut->isEmpty())
        return;
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || open >= close)
        return;
    const QString inner = text.mid(open + 1, close - open - 1).trimmed();
    if (!inner.isEmpty())
        explanationOut = inner;
    text.remove(open, close - open + 1);
    text = text.trimmed();
}

} // namespace

std::optional<DateParseResult> DateParser::parseCleanDate(const QString &text)
{
    std::optional<QString> ignored;
    return parseCleanDate(text, ignored);
}

std::optional<DateParseResult> DateParser::parseCleanDate(const QString &input, std::optional<QString> &explanationOut)
{
    QString text = input.trimmed();
    moveRemarkToExplanation(text, explanationOut);
    while (endsWithStrippable(text))
        text.chop(1);
    text = text.trimmed();

    thread_local const QRegularExpression fullDate(QStringLiteral("\\b(\\d{4})-(\\d{2})-(\\d{2})\\b"), kUnicode);
    thread_local const QRegularExpression yearMonth(QStringLiteral("\\b(\\d{4})-(\\d{2})\\b"), kUnicode);
    thread_local const QRegularExpression yearOnly(QStringLiteral("\\b(\\d{4})\\b"), kUnicode);

    // Only the first match of each pattern is tried; when it is no real date, the next, less
    // precise pattern is tried.
    if (const auto m = fullDate.match(text); m.hasMatch()) {
        const auto y = readNumber(m.captured(1)), mo = readNumber(m.captured(2)), d = readNumber(m.captured(3));
        if (y && mo && d && QDate(*y, *mo, *d).isValid())
            return DateParseResult { utcAt(QDate(*y, *mo, *d), 0), false };
    }
    if (const auto m = yearMonth.match(text); m.hasMatch()) {
        const auto y = readNumber(m.captured(1)), mo = readNumber(m.captured(2));
        if (y && mo && QDate(*y, *mo, 1).isValid())
            return DateParseResult { utcAt(QDate(*y, *mo, 1), 0), true };
    }
    if (const auto m = yearOnly.match(text); m.hasMatch()) {
        const auto y = readNumber(m.captured(1));
        if (y && QDate(*y, 1, 1).isValid())
            return DateParseResult { utcAt(QDate(*y, 1, 1), 0), true };
    }
    if (const auto found = DateDetector::firstDate(text))
        return DateParseResult { utcAt(found->firstDay(), 0), !found->day.has_value() };
    return std::nullopt;
}

std::optional<DateParseResult> DateParser::extractPreciseDate(const QString &text)
{
    // The patterns only ever take a run of white space as a whole, so one space stands for any
    // run. Without this, "1 jan" before a long run of spaces backtracks over every way of
    // splitting the run between their three white-space steps, for every start.
    thread_local const QRegularExpression whiteSpace(QStringLiteral("\\s+"), kUnicode);
    const QString lower = text.toLower().replace(whiteSpace, QStringLiteral(" "));
    constexpr auto options = QRegularExpression::CaseInsensitiveOption | kUnicode;
    thread_local const QRegularExpression dayMonthYear(
        QStringLiteral("\\b(\\d{1,2})\\s*(?:de|of|\\-|\\/)?\\s*(%1)(?:st|nd|rd|th)?\\s*(?:de|of|,|\\s)?\\s*(\\d{4})\\b")
            .arg(monthAlternation()),
        options);
    thread_local const QRegularExpression monthDayYear(
        QStringLiteral("\\b(%1)\\s*(\\d{1,2})(?:st|nd|rd|th)?\\s*(?:de|of|,|\\s)?\\s*(\\d{4})\\b")
            .arg(monthAlternation()),
        options);
    thread_local const QRegularExpression numeric(
        QStringLiteral("\\b(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b"), kUnicode);

    struct Groups {
        const QRegularExpression &regex;
        int day, month, year;
        bool monthByName;
    };
    const std::array<Groups, 3> tries { {
        { dayMonthYear, 1, 2, 3, true },
        { monthDayYear, 2, 1, 3, true },
        { numeric, 3, 2, 1, false },
    } };
    for (const Groups &g : tries) {
        const QRegularExpressionMatch m = g.regex.match(lower);
        if (!m.hasMatch())
            continue;
        const auto day = readNumber(m.captured(g.day));
        const auto year = readNumber(m.captured(g.year));
        const auto month = g.monthByName ? monthNumber(m.captured(g.month)) : readNumber(m.captured(g.month));
        if (!day || !year || !month)
            continue;
        const QDate start(*year, 1, 1);
        if (!start.isValid())
            continue;
        // The carry-over may leave the years a file can hold (year 9999, month 77).
        const QDate day0 = start.addMonths(*month - 1).addDays(*day - 1);
        if (day0.isValid() && day0.year() >= 1 && day0.year() <= 9999)
            return DateParseResult { utcAt(day0, 12), false };
    }
    return std::nullopt;
}

QString DateParser::formatDay(const QDateTime &instant)
{
    const QDate day = instant.toUTC().date();
    if (!day.isValid())
        return {};
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}
