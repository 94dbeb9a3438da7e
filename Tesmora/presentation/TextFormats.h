#pragma once

#include <QString>

#include <optional>

// The texts the screens format and the numbers they read, in one place. Where a format is a C
// format it is locale-independent; money follows the user's locale but always shows "$".
class TextFormats {
public:
    // US dollars in the user's locale with the "$" symbol, between `minFractionDigits` and
    // `maxFractionDigits` decimals (trailing zeros beyond the minimum dropped).
    static QString money(double dollars, int minFractionDigits, int maxFractionDigits);
    // The queue screen's costs: "less than $0.01" below a cent, else 2 to 4 decimals.
    static QString queueCost(double dollars);
    // The settings screen's spend: 2 to 5 decimals.
    static QString spend(double dollars);

    // A running pass's elapsed time, whole seconds: "42s", "1m 0s", "2m 5s".
    static QString elapsed(double seconds);
    // A finished pass's duration: "12.3s" below a minute, else "2m 5s".
    static QString duration(double seconds);

    // One coordinate with `decimals` decimals and a full stop, whatever the locale.
    static QString coordinate(double value, int decimals = 6);
    // "lat, lon" with `decimals` decimals and a full stop, whatever the locale.
    static QString coordinates(double latitude, double longitude, int decimals = 6);

    // A number typed by the user: the whole text (spaces around it aside) in the C locale,
    // finite and within ±`limit`; nothing otherwise.
    static std::optional<double> parseCoordinate(const QString &text, double limit);
    static std::optional<double> parseLatitude(const QString &text) { return parseCoordinate(text, 90); }
    static std::optional<double> parseLongitude(const QString &text) { return parseCoordinate(text, 180); }
    struct Position {
        double latitude;
        double longitude;
    };
    // "lat, lon" (a comma between two such numbers, latitude first); nothing otherwise.
    static std::optional<Position> parsePosition(const QString &text);
};
