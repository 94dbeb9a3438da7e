/*
 * Turns amounts, times and coordinates into display text and reads typed coordinates back. The
 * cost formats share `money`, and `parsePosition` builds on `parseCoordinate`, so number rules are
 * set in one place.
 */
#include "Tesmora/presentation/TextFormats.h"

#include <QLocale>

#include <cmath>

QString TextFormats::money(double dollars, int minFractionDigits, int maxFractionDigits)
{
    // The fewest decimals, from the minimum up, that show the amount as the maximum would.
    const double scale = std::pow(10.0, maxFractionDigits);
    const double rounded = std::round(dollars * scale) / scale;
    int digits = minFractionDigits;
    // With 2 to 4 decimals, 0.5 stops at once as "0.50", 0.125 needs three, and 0.0123 runs to the
    // maximum. The tolerance of half the smallest unit absorbs binary rounding errors.
    while (digits < maxFractionDigits) {
        const double step = std::pow(10.0, digits);
        if (std::abs(std::round(rounded * step) / step - rounded) < 0.5 / scale)
            break;
        ++digits;
    }
    // The C locale has no currency convention of its own (Qt would put the symbol last).
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QString::asprintf("$%.*f", digits, rounded);
    const QString text = locale.toCurrencyString(rounded, QStringLiteral("$"), digits);
    return text.isEmpty() ? QString::asprintf("$%.*f", maxFractionDigits, dollars) : text;
}

QString TextFormats::queueCost(double dollars)
{
    // Written as a negation so that NaN, for which every comparison is false, also ends up here,
    // like zero and negative amounts.
    if (!(dollars >= 0.01))
        return QStringLiteral("less than $0.01");
    return money(dollars, 2, 4);
}

QString TextFormats::spend(double dollars)
{
    return money(dollars, 2, 5);
}

QString TextFormats::elapsed(double seconds)
{
    // Converting NaN or infinity to an integer is undefined, so these count as 0, as do negative
    // times. Fractions are cut off: 125.8 gives "2m 5s".
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (s < 60)
        return QString::asprintf("%llds", s);
    return QString::asprintf("%lldm %llds", s / 60, s % 60);
}

QString TextFormats::duration(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    if (seconds < 60)
        return QString::asprintf("%.1fs", seconds);
    const long long s = static_cast<long long>(seconds);
    return QString::asprintf("%lldm %llds", s / 60, s % 60);
}

QString TextFormats::coordinate(double value, int decimals)
{
    return QString::asprintf("%.*f", decimals, value);
}

QString TextFormats::coordinates(double latitude, double longitude, int decimals)
{
    return coordinate(latitude, decimals) + QStringLiteral(", ") + coordinate(longitude, decimals);
}

std::optional<double> TextFormats::parseCoordinate(const QString &text, double limit)
{
    QLocale c = QLocale::c();
    // "1,5" is not one and a half, nor "1,000" a thousand.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

std::optional<TextFormats::Position> TextFormats::parsePosition(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // "1,2,3" splits into three parts and is refused. Spaces after the comma are trimmed by
    // `parseCoordinate`.
    if (parts.size() != 2)
        return std::nullopt;
    const auto latitude = parseLatitude(parts[0]);
    const auto longitude = parseLongitude(parts[1]);
    if (!latitude || !longitude)
        return std::nullopt;
    return Position { *latitude, *longitude };
}
