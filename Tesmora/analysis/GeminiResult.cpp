/*
 * Turns an image verdict into a JSON object and back. Writing goes through small helpers that skip
 * absent values; reading goes through JsonReader's optional readers inside one `decode` call, so
 * the first member of a wrong type discards the whole record and becomes the returned error. The
 * key strings are spelled out separately in `toJson` and `fromJson` and must stay equal, since a
 * key that differs is read back as absent without an error.
 */
#include "Tesmora/analysis/GeminiResult.h"

#include "Tesmora/analysis/JsonReader.h"

#include <cmath>

namespace {

void putText(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

void putInteger(QJsonObject &o, const char *key, const std::optional<qint64> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

void putCoordinate(QJsonObject &o, const char *key, const std::optional<double> &v)
{
    // Each coordinate is judged by itself: a NaN latitude beside a longitude of 8.5 leaves only
    // the longitude in the object.
    if (v && std::isfinite(*v))
        o.insert(QLatin1String(key), *v);
}

void putFlag(QJsonObject &o, const char *key, const std::optional<bool> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

} // namespace

QJsonObject GeminiResult::toJson() const
{
    QJsonObject o;
    putText(o, "date", date);
    putText(o, "dateExplanation", dateExplanation);
    putInteger(o, "dateCertainty", dateCertainty);
    putText(o, "place", place);
    putText(o, "locationExplanation", locationExplanation);
    putInteger(o, "locationCertainty", locationCertainty);
    putCoordinate(o, "latitude", latitude);
    putCoordinate(o, "longitude", longitude);
    putFlag(o, "dateAnalyzed", dateAnalyzed);
    putFlag(o, "locationAnalyzed", locationAnalyzed);
    return o;
}

Outcome<GeminiResult> GeminiResult::fromJson(const QJsonObject &o)
{
    return JsonReader::decode([&] {
        using R = JsonReader;
        GeminiResult r;
        r.date = R::optionalString(o, QStringLiteral("date"));
        r.dateExplanation = R::optionalString(o, QStringLiteral("dateExplanation"));
        r.dateCertainty = R::optionalInteger(o, QStringLiteral("dateCertainty"));
        r.place = R::optionalString(o, QStringLiteral("place"));
        r.locationExplanation = R::optionalString(o, QStringLiteral("locationExplanation"));
        r.locationCertainty = R::optionalInteger(o, QStringLiteral("locationCertainty"));
        r.latitude = R::optionalNumber(o, QStringLiteral("latitude"));
        r.longitude = R::optionalNumber(o, QStringLiteral("longitude"));
        // The reader's result replaces the default of false, so a record without this member ends
        // with an absent flag.
        r.dateAnalyzed = R::optionalBool(o, QStringLiteral("dateAnalyzed"));
        r.locationAnalyzed = R::optionalBool(o, QStringLiteral("locationAnalyzed"));
        return r;
    });
}

Outcome<GeminiResult> GeminiResult::fromJsonText(const QByteArray &bytes)
{
    const Outcome<QJsonObject> object = JsonReader::parseObject(bytes);
    if (!object)
        return object.error();
    return fromJson(object.value());
}
