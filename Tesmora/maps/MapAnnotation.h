#pragma once

#include "Tesmora/maps/MapCoordinate.h"
#include "Tesmora/model/Color.h"

#include <QColor>
#include <QString>
#include <QUuid>

// One pin on a map view. The view gives each added pin an id that stays its identity while the
// pin is moved or retitled; a pin removed and added again is a new one.
struct MapAnnotation {
    enum class Kind {
        plain, // a point, such as the pin editor's one pin
        favorite, // a saved place; `placeId` says which
        temporary, // a dropped, not yet saved position
    };

    Kind kind = Kind::plain;
    QUuid placeId;
    MapCoordinate coordinate;
    QString title;
    QString subtitle;
    QColor tint = Color::purple();
    // Symbol name drawn on the marker ("heart.fill", "plus"); empty for the default dot.
    QString glyph;
    bool draggable = false;
};

using MapAnnotationId = quint64;
