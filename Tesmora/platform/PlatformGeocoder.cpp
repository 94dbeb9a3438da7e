#include "Tesmora/platform/PlatformGeocoder.h"

#include "Tesmora/platform/GazetteerGeocoder.h"

#include <atomic>

namespace {
std::atomic<PlatformGeocoder *> g_override { nullptr };
}

PlatformGeocoder &PlatformGeocoder::instance()
{
    // Constructing it is cheap: the place list is read at the first look-up.
    static GazetteerGeocoder gazetteer;
    PlatformGeocoder *geocoder = g_override.load(std::memory_order_acquire);
    return geocoder ? *geocoder : gazetteer;
}

void PlatformGeocoder::setInstance(PlatformGeocoder *geocoder)
{
    g_override.store(geocoder, std::memory_order_release);
}
