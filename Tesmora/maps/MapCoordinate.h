#pragma once

#include <cmath>

// A position in decimal degrees. Only a valid one (both values finite, latitude within ±90,
// longitude within ±180) is ever drawn or centred on; the map refuses the others.
struct MapCoordinate {
    double latitude = 0;
    double longitude = 0;

    bool isValid() const
    {
        return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90
            && longitude >= -180 && longitude <= 180;
    }

    // Exact comparison: an update that hands back the same numbers must leave a pin untouched.
    friend bool operator==(const MapCoordinate &, const MapCoordinate &) = default;
};
