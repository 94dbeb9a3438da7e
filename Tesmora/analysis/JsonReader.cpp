/*
 * Reads typed members out of JSON objects and reports failures by throwing `Failure`, which
 * `decode` in the header turns into an error outcome. The throwing readers therefore have to run
 * inside a `decode` call, or the exception leaves the caller. Most readers first ask `present`
 * whether there is a value at all and then check its type. `parseObject` and `count` do not throw
 * and can be used on their own.
 */
#include "Tesmora/analysis/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Folds a missing key and a null value into one null result. The returned pointer refers to the
// caller's `slot`, so it is valid only as long as that variable lives and is not reassigned.
const QJsonValue *present(const QJsonObject &object, const QString &key, QJsonValue &slot)
{
    slot = object.value(key);
    if (slot.isUndefined() || slot.isNull())
        return nullptr;
    return &slot;
}

[[noreturn]] void failWrongType()
{
    throw JsonReader::Failure { JsonReader::wrongTypeError() };
}

// Callers depend on this never returning: they dereference the optional or pointer right after the
// check.
[[noreturn]] void failMissing()
{
    throw JsonReader::Failure { JsonReader::keyMissingError() };
}

// A JSON number whose value is a whole number within the signed 64-bit range (85 and 85.0 both
// pass, 0.95 does not).
qint64 wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        failWrongType();
    // `toInteger` gives back its default when the value is not a whole number in range, and a
    // single default could not be told from a real value. With two, 0.95 yields 0 and 1 and is
    // refused, while a real 0 yields 0 both times and passes.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        failWrongType();
    return a;
}

} // namespace

TesmoraError JsonReader::notJsonError()
{
    return { QString::fromLatin1(domain), notJson,
        QStringLiteral("The data couldn't be read because it isn't in the correct format.") };
}

TesmoraError JsonReader::keyMissingError()
{
    return { QString::fromLatin1(domain), keyMissing,
        QStringLiteral("The data couldn't be read because it is missing.") };
}

// Shares its text with `notJsonError`; only the code, 3 against 1, tells them apart.
TesmoraError JsonReader::wrongTypeError()
{
    return { QString::fromLatin1(domain), wrongType,
        QStringLiteral("The data couldn't be read because it isn't in the correct format.") };
}

Outcome<QJsonObject> JsonReader::parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return notJsonError();
    // Well-formed text with an array at the top gets this far and is reported as a wrong type, not
    // as malformed.
    if (!document.isObject())
        return wrongTypeError();
    return document.object();
}

bool JsonReader::hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A proper pair is stepped over as a whole, so its low half is not looked at alone. What
        // reaches the second test as a surrogate is a high one without a low one after it, or a
        // low one without a high one before it.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

QJsonObject JsonReader::object(const QJsonValue &value)
{
    if (!value.isObject())
        failWrongType();
    return value.toObject();
}

// A null value fails here as a missing key, and a value of another type has already thrown inside
// `optionalString`.
QString JsonReader::requiredString(const QJsonObject &object, const QString &key)
{
    auto value = optionalString(object, key);
    if (!value)
        failMissing();
    return *value;
}

std::optional<QString> JsonReader::optionalString(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        failWrongType();
    return value->toString();
}

qint64 JsonReader::requiredInteger(const QJsonObject &object, const QString &key)
{
    auto value = optionalInteger(object, key);
    if (!value)
        failMissing();
    return *value;
}

std::optional<qint64> JsonReader::optionalInteger(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        return std::nullopt;
    return wholeNumber(*value);
}

std::optional<qint64> JsonReader::count(const QJsonValue &value)
{
    // Both defaults come back only for a value that is no whole number within 64 bits.
    const qint64 a = value.toInteger(-1);
    // A real -1 or -2 is turned away by the sign test even where it equals a default. 2.5 yields
    // -1 and -2 and fails the comparison.
    if (a != value.toInteger(-2) || a < 0 || a > largestCount)
        return std::nullopt;
    return a;
}

qint64 JsonReader::requiredCount(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        failMissing();
    // The type has to be tested before `count`, which gives nothing for a string and for a bad
    // number alike. In this order the string "12" is a wrong type, while -3 or 2.5 is reported as
    // a missing key.
    if (!value->isDouble())
        failWrongType();
    const std::optional<qint64> n = count(*value);
    if (!n)
        failMissing();
    return *n;
}

std::optional<double> JsonReader::optionalNumber(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        failWrongType();
    return value->toDouble();
}

bool JsonReader::requiredBool(const QJsonObject &object, const QString &key)
{
    auto value = optionalBool(object, key);
    if (!value)
        failMissing();
    return *value;
}

std::optional<bool> JsonReader::optionalBool(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        failWrongType();
    return value->toBool();
}

QJsonArray JsonReader::requiredArray(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        failMissing();
    if (!value->isArray())
        failWrongType();
    return value->toArray();
}

QJsonObject JsonReader::requiredObject(const QJsonObject &object, const QString &key)
{
    auto value = optionalObject(object, key);
    if (!value)
        failMissing();
    return *value;
}

std::optional<QJsonObject> JsonReader::optionalObject(const QJsonObject &object, const QString &key)
{
    QJsonValue slot;
    const QJsonValue *value = present(object, key, slot);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        failWrongType();
    return value->toObject();
}
