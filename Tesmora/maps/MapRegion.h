#pragma once

#include "Tesmora/maps/MapCoordinate.h"

#include <cmath>

// A centre and the span around it, in degrees, as the map's owners ask for a visible area.
struct MapRegion {
    MapCoordinate center;
    double latitudeDelta = 0;
    double longitudeDelta = 0;

    bool isValid() const
    {
        return center.isValid() && std::isfinite(latitudeDelta) && std::isfinite(longitudeDelta) && latitudeDelta >= 0
            && longitudeDelta >= 0;
    }
};
