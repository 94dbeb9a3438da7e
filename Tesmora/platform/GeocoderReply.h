#pragma once

#include "Tesmora/platform/GeocoderMapItem.h"

#include <QString>

#include <optional>
#include <vector>

// What one request to the platform geocoder delivers: its map items (best first, possibly none),
// or an error. Finding nothing is not an error.
struct GeocoderReply {
    std::vector<GeocoderMapItem> items;
    std::optional<QString> error;

    static GeocoderReply found(std::vector<GeocoderMapItem> items) { return { std::move(items), std::nullopt }; }
    static GeocoderReply failed(QString description) { return { {}, std::move(description) }; }
};
