/*
 * Turns saved places into JSON and back, and sorts them by name. encodeList() writes one toJson()
 * object per place; decodeList() parses the array and passes each element through fromJson(),
 * whose checks match the form that toJson() writes. A reader gets either a list or nullopt, so a
 * caller can tell damaged data from an empty list, which is stored as "[]".
 */
#include "Tesmora/model/FavoritePlace.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>

// `id` is not in the initialiser list, so its default in the class applies and the place gets a
// fresh UUID.
FavoritePlace::FavoritePlace(QString name, double latitude, double longitude)
    : name(std::move(name))
    , latitude(latitude)
    , longitude(longitude)
{
}

FavoritePlace::FavoritePlace(QUuid id, QString name, double latitude, double longitude)
    : id(id)
    , name(std::move(name))
    , latitude(latitude)
    , longitude(longitude)
{
}

QJsonObject FavoritePlace::toJson() const
{
    QJsonObject o;
    // Without braces the text has the 36 characters that fromJson() insists on; changing the
    // format here would make saved lists unreadable.
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("latitude"), latitude);
    o.insert(QStringLiteral("longitude"), longitude);
    return o;
}

std::optional<FavoritePlace> FavoritePlace::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue lat = object.value(QStringLiteral("latitude"));
    const QJsonValue lon = object.value(QStringLiteral("longitude"));
    // A missing key yields an undefined value, which fails the same type tests as a wrong type
    // does.
    if (!id.isString() || !name.isString() || !lat.isDouble() || !lon.isDouble())
        return std::nullopt;
    const QString idText = id.toString();
    // QUuid also accepts braces; the stored form is the bare 36-character text.
    if (idText.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(idText);
    // fromString() answers unreadable text with the null UUID, so a null result is accepted only
    // when the text really spells it.
    if (uuid.isNull() && idText != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return FavoritePlace(uuid, name.toString(), lat.toDouble(), lon.toDouble());
}

QByteArray FavoritePlace::encodeList(const QList<FavoritePlace> &places)
{
    QJsonArray array;
    for (const FavoritePlace &p : places) {
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude))
            continue;
        array.append(p.toJson());
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<FavoritePlace>> FavoritePlace::decodeList(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<FavoritePlace> out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return std::nullopt;
        auto place = fromJson(v.toObject());
        if (!place)
            return std::nullopt;
        // No screen makes such an entry and none can show it on a map; the rest of the list
        // is still the user's.
        if (!(std::abs(place->latitude) <= 90 && std::abs(place->longitude) <= 180))
            continue;
        out.append(*place);
    }
    return out;
}

void FavoritePlace::sortByName(QList<FavoritePlace> &places)
{
    // Qt's collator for the C locale compares code points and ignores the numeric mode, so a
    // user without a locale gets the English collation instead.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator folded(locale);
    folded.setNumericMode(true);
    folded.setCaseSensitivity(Qt::CaseInsensitive);
    QCollator exact(locale);
    exact.setNumericMode(true);
    exact.setCaseSensitivity(Qt::CaseSensitive);
    // The folded order decides first and the exact one only breaks its ties: "place 2" and "Place
    // 2" end up side by side, both before "Place 10". Comparing exactly only on a tie keeps the
    // ordering consistent, as std::stable_sort requires.
    std::stable_sort(places.begin(), places.end(), [&](const FavoritePlace &a, const FavoritePlace &b) {
        const int order = folded.compare(a.name, b.name);
        return order != 0 ? order < 0 : exact.compare(a.name, b.name) < 0;
    });
}
