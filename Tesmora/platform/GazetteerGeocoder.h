#pragma once

#include "Tesmora/platform/Gazetteer.h"
#include "Tesmora/platform/PlatformGeocoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// The platform geocoder on Linux: the offline gazetteer. The place list is read once, at the
// first look-up or at load(), on whichever worker thread gets there first; others wait for it.
class GazetteerGeocoder : public PlatformGeocoder {
public:
    // Reads the place list built into the application.
    GazetteerGeocoder();
    // Reads the place list that `readData` returns (compressed, as in the built-in one).
    explicit GazetteerGeocoder(std::function<QByteArray()> readData);

    std::optional<GeocoderReply> geocode(const QString &address) override;
    std::optional<GeocoderReply> reverseGeocode(double latitude, double longitude) override;

    // Reads the place list now unless already done; false when it cannot be read. Blocking: call it
    // off the GUI thread.
    bool load();

    // The compressed place list built into the application.
    static QByteArray builtInData();

private:
    const Gazetteer *gazetteer();

    std::function<QByteArray()> m_readData;
    std::once_flag m_once;
    std::optional<Gazetteer> m_gazetteer;
};
