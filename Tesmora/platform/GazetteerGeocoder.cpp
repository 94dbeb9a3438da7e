/*
 * Answers address and position look-ups from a compressed place list parsed once, on first use.
 * Both look-ups turn away unusable input with nullopt before they touch the list, then share it
 * through gazetteer(). An unreadable list gives a failed reply; no match gives a found reply
 * without items.
 */
#include "Tesmora/platform/GazetteerGeocoder.h"

#include "Tesmora/platform/Log.h"

#include <QFile>

#include <cmath>

// The resource lives in a static library: without this reference the linker drops it. Outside
// any namespace, as the macro declares the resource's registration function.
static void initResource()
{
    Q_INIT_RESOURCE(gazetteer);
}

namespace {
QString unreadableText()
{
    return QStringLiteral("The offline place list could not be read.");
}
} // namespace

GazetteerGeocoder::GazetteerGeocoder()
    : GazetteerGeocoder(&GazetteerGeocoder::builtInData)
{
}

GazetteerGeocoder::GazetteerGeocoder(std::function<QByteArray()> readData)
    : m_readData(std::move(readData))
{
}

QByteArray GazetteerGeocoder::builtInData()
{
    // Has to come before the open, which finds the path only once the resource is registered.
    initResource();
    QFile file(QStringLiteral(":/tesmora/gazetteer.dat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

const Gazetteer *GazetteerGeocoder::gazetteer()
{
    // A failed parse completes the flag too, so it is logged once and not retried.
    std::call_once(m_once, [this] {
        QString error;
        m_gazetteer = Gazetteer::fromCompressed(m_readData(), &error);
        if (!m_gazetteer)
            logLine(QStringLiteral("gazetteer could not read its place list: ") + error);
    });
    return m_gazetteer ? &*m_gazetteer : nullptr;
}

bool GazetteerGeocoder::load()
{
    return gazetteer() != nullptr;
}

std::optional<GeocoderReply> GazetteerGeocoder::geocode(const QString &address)
{
    // An address such as "..." folds to nothing.
    if (Gazetteer::fold(address).isEmpty())
        return std::nullopt;
    const Gazetteer *places = gazetteer();
    if (!places)
        return GeocoderReply::failed(unreadableText());
    return GeocoderReply::found(places->search(address));
}

std::optional<GeocoderReply> GazetteerGeocoder::reverseGeocode(double latitude, double longitude)
{
    // Finite values out of range, such as latitude 95, still reach nearest().
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    const Gazetteer *places = gazetteer();
    if (!places)
        return GeocoderReply::failed(unreadableText());
    std::vector<GeocoderMapItem> items;
    if (auto item = places->nearest(latitude, longitude))
        items.push_back(std::move(*item));
    return GeocoderReply::found(std::move(items));
}
