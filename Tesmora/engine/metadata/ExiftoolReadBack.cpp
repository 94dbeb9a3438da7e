#include "Tesmora/engine/metadata/ExiftoolReadBack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

// A listing key taken apart: "EXIF:ExifIFD:Copy1:DateTimeOriginal" is EXIF, ExifIFD,
// DateTimeOriginal; the copy number only tells repeats apart. exiftool gives a group named as
// its family once: "IPTC:Copy1:DateCreated", "File:FileType".
struct Key {
    QString family;
    QString group;
    QString name;
};

bool isCopyNumber(const QString &part)
{
    static const QRegularExpression copy(QStringLiteral("^Copy\\d+$"));
    return copy.match(part).hasMatch();
}

std::optional<Key> keyOf(const QString &text)
{
    QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() >= 3 && isCopyNumber(parts[parts.size() - 2]))
        parts.removeAt(parts.size() - 2);
    if (parts.size() == 2)
        return Key { parts[0], parts[0], parts[1] };
    if (parts.size() == 3)
        return Key { parts[0], parts[1], parts[2] };
    return std::nullopt;
}

bool is(const Key &key, const char *family, const char *group = nullptr)
{
    return key.family == QLatin1String(family) && (!group || key.group == QLatin1String(group));
}

bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *known : names) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

template <size_t n> bool isOneOf(const QString &name, const std::array<DateTags::Exif, n> &tags)
{
    return std::any_of(tags.begin(), tags.end(), [&](const DateTags::Exif &tag) { return name == QLatin1String(tag.name); });
}

// The EXIF copies of the three date tags: a thumbnail's own IFD1 date is not the picture's.
bool isExifDate(const Key &key)
{
    return is(key, "EXIF") && key.group != QLatin1String("IFD1") && isOneOf(key.name, DateTags::dates);
}

bool isExifOffset(const Key &key)
{
    return is(key, "EXIF") && key.group != QLatin1String("IFD1") && isOneOf(key.name, DateTags::offsets);
}

bool isExifSubSeconds(const Key &key)
{
    return is(key, "EXIF") && key.group != QLatin1String("IFD1") && isOneOf(key.name, DateTags::subSeconds);
}

// The IPTC and XMP copies of the date, which a new or removed date deletes.
bool isOtherDate(const Key &key)
{
    if (is(key, "IPTC"))
        return std::any_of(DateTags::iptc.begin(), DateTags::iptc.end(),
            [&](const char *name) { return key.name == QLatin1String(name); });
    return is(key, "XMP") && std::any_of(DateTags::xmp.begin(), DateTags::xmp.end(), [&](const XmpTag &tag) {
        return QLatin1String(tag.name) == key.group + u':' + key.name;
    });
}

// A PNG's own "Creation Time" text, which a new date replaces and a removed one deletes.
bool isPngDate(const Key &key)
{
    return QLatin1String(DateTags::pngCreationTime) == key.family + u':' + key.name;
}

bool isExifGps(const Key &key)
{
    return is(key, "EXIF", "GPS");
}

bool isXmpGps(const Key &key)
{
    return is(key, "XMP", "XMP-exif") && key.name.startsWith(QLatin1String("GPS"));
}

// A latitude or longitude of the position in any XMP namespace, exiftool's names compared as it
// compares them, without case.
bool isXmpPosition(const Key &key)
{
    return is(key, "XMP") && std::any_of(XmpPositionTags::names.begin(), XmpPositionTags::names.end(), [&](const char *name) {
        return key.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    });
}

bool asksDate(const MetadataRequest &request)
{
    return request.removeDate || request.dateText;
}

bool asksPosition(const MetadataRequest &request)
{
    return request.removeLocation || request.position;
}

// The tags the request sets or removes, and those exiftool changes with them (a GPS block's
// version, the XMP toolkit copied into a rewritten packet, the digests of the IPTC).
bool isChanged(const Key &key, const MetadataRequest &request)
{
    if (asksDate(request)
        && (isExifDate(key) || isExifOffset(key) || isExifSubSeconds(key) || isOtherDate(key) || isPngDate(key)))
        return true;
    if (asksPosition(request)) {
        if (request.removeLocation && (isExifGps(key) || isXmpGps(key)))
            return true;
        if (isExifGps(key)
            && isOneOf(
                key.name, { "GPSLatitude", "GPSLatitudeRef", "GPSLongitude", "GPSLongitudeRef", "GPSVersionID" }))
            return true;
        if (isXmpPosition(key))
            return true;
    }
    // A rewritten extension has a new GUID, its digest.
    return is(key, "XMP", "XMP-x") || (is(key, "XMP", "XMP-xmpNote") && key.name == QLatin1String("HasExtendedXMP"))
        || (is(key, "File") && key.name == QLatin1String("CurrentIPTCDigest"))
        || (is(key, "Photoshop") && key.name == QLatin1String("IPTCDigest"));
}

// Not the file's metadata: the file system's, exiftool's own messages, tags derived from others.
bool isNotMetadata(const Key &key)
{
    return key.group == QLatin1String("System") || is(key, "ExifTool") || is(key, "Composite");
}

// Where data lies in the file: it may move, but the tag must stay. A HEIF's media data holds
// the Exif item too, so its size and place change with it.
bool isOffset(const Key &key)
{
    return key.name.endsWith(QLatin1String("Offset")) || key.name.endsWith(QLatin1String("Offsets"))
        || key.name.endsWith(QLatin1String("Start")) || key.name == QLatin1String("GPSInfo")
        || (is(key, "QuickTime") && key.name.startsWith(QLatin1String("MediaData")));
}

QString textOf(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact));
}

// A text tag's value as asked, which exiftool prints as a number when it reads as one.
bool valueIs(const QJsonValue &value, const QString &text)
{
    if (value.isString())
        return value.toString() == text;
    bool number = false;
    const double asked = text.toDouble(&number);
    return value.isDouble() && number && value.toDouble() == asked;
}

bool degreesAre(const QJsonValue &value, double degrees)
{
    constexpr double tolerance = 1e-6;
    return value.isDouble() && std::fabs(value.toDouble() - std::fabs(degrees)) < tolerance;
}

// family, group, name -> the distinct values (offsets: one empty value).
using Values = std::map<std::tuple<QString, QString, QString>, std::set<QString>>;

Values valuesIn(const QJsonObject &file, const MetadataRequest &request)
{
    Values values;
    for (auto it = file.begin(); it != file.end(); ++it) {
        const std::optional<Key> key = keyOf(it.key());
        if (!key || isNotMetadata(*key) || isChanged(*key, request))
            continue;
        values[{ key->family, key->group, key->name }].insert(isOffset(*key) ? QString() : textOf(it.value()));
    }
    return values;
}

} // namespace

QStringList ExiftoolReadBack::everyTagArguments()
{
    return { QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G0:1:4"), QStringLiteral("-n"),
        QStringLiteral("-u"), QStringLiteral("-e") };
}

QList<QJsonObject> ExiftoolReadBack::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<QJsonObject> files;
    for (const QJsonValue &file : document.array()) {
        if (!file.isObject())
            return {};
        files << file.toObject();
    }
    return files;
}

bool ExiftoolReadBack::holdsOnlyTheNewCopies(const QJsonObject &file, const MetadataRequest &request)
{
    std::set<QString> datesFound;
    bool latitudeFound = false;
    bool longitudeFound = false;
    for (auto it = file.begin(); it != file.end(); ++it) {
        const std::optional<Key> key = keyOf(it.key());
        if (!key)
            continue;
        const QJsonValue value = it.value();
        if (asksDate(request)) {
            const bool dateKept = !request.removeDate && request.dateText;
            if (isOtherDate(*key))
                return false;
            if (isPngDate(*key) && (!dateKept || !valueIs(value, *request.dateText)))
                return false;
            if (isExifDate(*key)) {
                if (!dateKept || !valueIs(value, *request.dateText))
                    return false;
                datesFound.insert(key->name);
            }
            for (const auto &[belongs, kept] : { std::pair { isExifOffset(*key), request.offsetText },
                     std::pair { isExifSubSeconds(*key), request.subSecondsText } }) {
                if (belongs && (!dateKept || !kept || !valueIs(value, *kept)))
                    return false;
            }
        }
        if (asksPosition(request)) {
            if ((isXmpGps(*key) && request.removeLocation) || isXmpPosition(*key))
                return false;
            if (isExifGps(*key) && request.removeLocation)
                return false;
            if (isExifGps(*key) && request.position) {
                const double latitude = request.position->latitude;
                const double longitude = request.position->longitude;
                const QString name = key->name;
                if ((name == QLatin1String("GPSLatitude") && !degreesAre(value, latitude))
                    || (name == QLatin1String("GPSLongitude") && !degreesAre(value, longitude))
                    || (name == QLatin1String("GPSLatitudeRef") && value.toString() != (latitude < 0 ? "S" : "N"))
                    || (name == QLatin1String("GPSLongitudeRef") && value.toString() != (longitude < 0 ? "W" : "E")))
                    return false;
                latitudeFound |= name == QLatin1String("GPSLatitude");
                longitudeFound |= name == QLatin1String("GPSLongitude");
            }
        }
    }
    if (!request.removeDate && request.dateText && datesFound.size() != 3)
        return false;
    if (!request.removeLocation && request.position && !(latitudeFound && longitudeFound))
        return false;
    return true;
}

std::optional<QString> ExiftoolReadBack::lostPart(
    const QJsonObject &before, const QJsonObject &after, const MetadataRequest &request)
{
    const Values was = valuesIn(before, request);
    const Values now = valuesIn(after, request);
    const auto holds = [&](const QString &family, const QString &group) {
        return std::any_of(now.begin(), now.end(), [&](const auto &entry) {
            return std::get<0>(entry.first) == family && (group.isNull() || std::get<1>(entry.first) == group);
        });
    };
    for (const auto &[key, values] : was) {
        const auto found = now.find(key);
        if (found != now.end() && found->second == values)
            continue;
        // Deletions that leave a block with only what any such block holds drop the block, and
        // those tags with it: the reverse of a new block's own tags below.
        const Key lost { std::get<0>(key), std::get<1>(key), std::get<2>(key) };
        const bool withItsDirectory = found == now.end()
            && ((is(lost, "EXIF", "ExifIFD")
                    && isOneOf(lost.name, { "ExifVersion", "ComponentsConfiguration", "FlashpixVersion", "ColorSpace" })
                    && !holds(lost.family, lost.group))
                || (((is(lost, "EXIF", "IFD0")
                         && isOneOf(lost.name, { "XResolution", "YResolution", "ResolutionUnit", "YCbCrPositioning" }))
                        || (is(lost, "File") && lost.name == QLatin1String("ExifByteOrder")))
                    && !holds(QStringLiteral("EXIF"), QString())));
        const bool withItsRecord = found == now.end() && is(lost, "IPTC")
            && lost.name == QLatin1String("ApplicationRecordVersion") && !holds(lost.family, QString());
        if (!withItsDirectory && !withItsRecord)
            return lost.family;
    }
    // Of every tag before, the changed ones included.
    std::set<std::pair<QString, QString>> groups;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (const std::optional<Key> key = keyOf(it.key()))
            groups.insert({ key->family, key->group });
    }
    const auto had = [&](const QString &family, const QString &group) {
        return std::any_of(groups.begin(), groups.end(),
            [&](const auto &known) { return known.first == family && (group.isNull() || known.second == group); });
    };
    for (const auto &[key, values] : now) {
        if (was.count(key))
            continue;
        const Key added { std::get<0>(key), std::get<1>(key), std::get<2>(key) };
        // A directory exiftool made, with what a valid one holds.
        const bool newDirectory = is(added, "EXIF") && !had(added.family, added.group);
        const bool newExif = is(added, "File") && added.name == QLatin1String("ExifByteOrder")
            && !had(QStringLiteral("EXIF"), QString());
        const bool recordVersion = is(added, "IPTC") && added.name == QLatin1String("ApplicationRecordVersion");
        if (!newDirectory && !newExif && !recordVersion)
            return added.family;
    }
    return std::nullopt;
}

QString ExiftoolReadBack::partName(const QString &family)
{
    static const std::map<QString, QString> names = {
        { QStringLiteral("XMP"), QStringLiteral("its XMP") },
        { QStringLiteral("EXIF"), QStringLiteral("its EXIF") },
        { QStringLiteral("IPTC"), QStringLiteral("its IPTC") },
        { QStringLiteral("MakerNotes"), QStringLiteral("its maker notes") },
        { QStringLiteral("Photoshop"), QStringLiteral("its Photoshop block") },
        { QStringLiteral("ICC_Profile"), QStringLiteral("its colour profile") },
    };
    const auto found = names.find(family);
    return found == names.end() ? QStringLiteral("its metadata") : found->second;
}
