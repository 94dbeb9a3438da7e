#pragma once

#include "Tesmora/model/ImageItem.h"

#include <QList>

#include <optional>

// Repeats the last known date (or position with its place names) of earlier images onto the
// analysed images that have none, in queue order, marking what it filled as inherited; the
// clear operations remove exactly what was filled. Images before the first one with a value
// of its own take the last such value of the queue. Each returns the positions it wrote to,
// ascending.
class ForwardFill {
public:
    static QList<qsizetype> applyDates(QList<ImageItem> &items, std::optional<int> threshold);
    static QList<qsizetype> clearDates(QList<ImageItem> &items);
    static QList<qsizetype> applyLocations(QList<ImageItem> &items, std::optional<int> threshold);
    static QList<qsizetype> clearLocations(QList<ImageItem> &items);
};
