#pragma once

#include "Tesmora/engine/GeocodingManager.h"
#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/ManualClock.h"

#include <chrono>

// Starts a test's look-ups from a clean geocoder: Nominatim at the fake, both limiters idle, the
// process-wide failure count at 0, the caches empty and the platform fake without calls.
inline void resetGeocoder(ManualClock &clock, FakeNominatim &nominatim, FakePlatformGeocoder &platform)
{
    // Time far ahead of every earlier test's clock, so both limiters start idle.
    static int tests = 0;
    clock.advance(std::chrono::hours(24) * ++tests);
    GeocodingManager::setNominatimEndpoint(nominatim.baseUrl(), QStringLiteral("tests@example.org"));
    // The failure count is process-wide: a success puts it back to 0 after earlier tests.
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Reset", {}, 1, 1) }));
    GeocodingManager::reverseGeocode(1, 1);
    GeocodingManager::clearCache();
    platform.reset();
}
