#include "Tesmora/model/FavoritePlace.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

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
    if (!id.isString() || !name.isString() || !lat.isDouble() || !lon.isDouble())
        return std::nullopt;
    const QString idText = id.toString();
    // QUuid also accepts braces; the stored form is the bare 36-character text.
    if (idText.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(idText);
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
        out.append(*place);
    }
    return out;
}
