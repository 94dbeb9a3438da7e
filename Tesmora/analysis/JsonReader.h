#pragma once

#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/TesmoraError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Strict reading of JSON records: a required key that is missing, or a value of the wrong JSON
// type, fails the whole record; a null value counts as absent for an optional key; unknown keys
// are ignored. Failures are errors of the domain "JsonReader" that the callers hand on as they
// stand.
class JsonReader {
public:
    static constexpr const char *domain = "JsonReader";
    enum Code { notJson = 1, keyMissing = 2, wrongType = 3 };

    // Thrown inside a decoding function, caught where the record's decoding starts.
    struct Failure {
        TesmoraError error;
    };

    static TesmoraError notJsonError();
    static TesmoraError keyMissingError();
    static TesmoraError wrongTypeError();

    // The bytes as one JSON object; anything else (malformed text, an array, a number) fails.
    static Outcome<QJsonObject> parseObject(const QByteArray &bytes);

    // A text whose UTF-16 holds a surrogate without its partner (JSON can spell one as
    // "\ud800") has no UTF-8 form.
    static bool hasLoneSurrogate(const QString &text);

    // A count (of tokens, say): a JSON number that is a whole number from 0 to `largestCount`
    // (2^53, the range a double holds exactly). Anything else is no count.
    static constexpr qint64 largestCount = qint64(1) << 53;
    static std::optional<qint64> count(const QJsonValue &value);

    // These throw `Failure`.
    static QJsonObject object(const QJsonValue &value);
    static QString requiredString(const QJsonObject &object, const QString &key);
    static std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
    static qint64 requiredInteger(const QJsonObject &object, const QString &key);
    static std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key);
    // A number that is no count counts as absent; a value that is no number is of the wrong
    // type.
    static qint64 requiredCount(const QJsonObject &object, const QString &key);
    static std::optional<double> optionalNumber(const QJsonObject &object, const QString &key);
    static bool requiredBool(const QJsonObject &object, const QString &key);
    static std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
    static QJsonArray requiredArray(const QJsonObject &object, const QString &key);
    static QJsonObject requiredObject(const QJsonObject &object, const QString &key);
    static std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);

    // Runs `decode` (which may throw `Failure`) and turns a failure into the outcome's error.
    template <typename F> static auto decode(F &&decode) -> Outcome<decltype(decode())>
    {
        try {
            return decode();
        } catch (const Failure &failure) {
            return failure.error;
        }
    }
};
