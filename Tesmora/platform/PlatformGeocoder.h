#pragma once

#include "Tesmora/platform/GeocoderReply.h"

#include <QString>

#include <optional>

// The geocoder that the system itself offers: forward by address text, reverse by position. On
// Linux it is the offline gazetteer. Calls block and are made from worker threads only.
class PlatformGeocoder {
public:
    virtual ~PlatformGeocoder() = default;

    // Absent when no request can be made for this text.
    virtual std::optional<GeocoderReply> geocode(const QString &address) = 0;
    // Absent when no request can be made for this position.
    virtual std::optional<GeocoderReply> reverseGeocode(double latitude, double longitude) = 0;

    // The gazetteer over the built-in place list, unless a test installed another.
    static PlatformGeocoder &instance();
    // Tests only; nullptr restores the gazetteer. Not owned.
    static void setInstance(PlatformGeocoder *geocoder);
};
