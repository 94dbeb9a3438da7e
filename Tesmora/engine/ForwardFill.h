#pragma once

#include "Tesmora/model/ImageItem.h"

#include <QList>

#include <optional>

// Repeats the last known date (or position with its place names) of earlier images onto the
// analysed images that have none, in queue order, marking what it filled as inherited; the
// clear operations remove exactly what was filled. Images before the first one with a value
// of its own take the last such value of the queue.
class ForwardFill {
public:
    static void applyDates(QList<ImageItem> &items, std::optional<int> threshold);
    static void clearDates(QList<ImageItem> &items);
    static void applyLocations(QList<ImageItem> &items, std::optional<int> threshold);
    static void clearLocations(QList<ImageItem> &items);
};
