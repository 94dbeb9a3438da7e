#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A named position the user saved once to pick again later. Equality is identity (`id`), so a
// renamed or moved entry still matches a selection made before the change.
struct FavoritePlace {
    QUuid id = QUuid::createUuid();
    QString name;
    double latitude = 0;
    double longitude = 0;

    FavoritePlace() = default;
    FavoritePlace(QString name, double latitude, double longitude);
    FavoritePlace(QUuid id, QString name, double latitude, double longitude);

    QJsonObject toJson() const;
    // Fails on a missing key, a value of the wrong type or an id that is no UUID.
    static std::optional<FavoritePlace> fromJson(const QJsonObject &object);

    // The persisted list: a JSON array in list order. Entries whose coordinates are not finite
    // cannot be written as JSON numbers; they are left out rather than losing the whole list.
    static QByteArray encodeList(const QList<FavoritePlace> &places);
    // Any malformed element fails the whole list; an entry whose position lies off the globe
    // (beyond ±90 or ±180 degrees) is left out.
    static std::optional<QList<FavoritePlace>> decodeList(const QByteArray &data);

    // By name as a file browser sorts: case folded, runs of digits by value ("Place 9" before
    // "Place 10"), names differing only in case in a fixed order, identical names kept in order.
    static void sortByName(QList<FavoritePlace> &places);

    friend bool operator==(const FavoritePlace &a, const FavoritePlace &b) { return a.id == b.id; }
};
