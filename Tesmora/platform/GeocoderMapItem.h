#pragma once

#include <QString>

#include <optional>

// One answer of the platform geocoder: a place with its name, the short form of its address and
// the position of the place itself (not the position asked for).
struct GeocoderMapItem {
    std::optional<QString> name;
    std::optional<QString> shortAddress;
    double latitude = 0;
    double longitude = 0;
};
