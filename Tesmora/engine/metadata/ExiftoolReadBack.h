#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// exiftool's own reading of what it wrote, for the check before the rename on its path: every
// copy of the date and the position the request replaces or removes, in EXIF, IPTC, XMP and a
// PNG's text, as exiftool reads them (a packet the metadata library cannot parse, a second EXIF
// directory), and every other tag of the source and of each output, which must agree. Works on
// exiftool's JSON listing ("-j -a -G0:1:4 -n -u -e"): keys "EXIF:IFD0:Copy1:ModifyDate", repeats
// numbered so that none hides another.
class ExiftoolReadBack {
public:
    ExiftoolReadBack() = delete;

    // The read options (before the file names) that list every tag of a file, maker notes and
    // unknown tags included; derived (composite) tags are left out.
    static QStringList everyTagArguments();

    // One object a file, in the order read; empty when `json` is no such listing.
    static QList<QJsonObject> parse(const QByteArray &json);

    // True when the listing holds what was asked and no other copy of what it replaces or
    // removes: the date in every EXIF copy of the three date tags (a SubIFD's, IFD2's; none
    // when removed) and in a PNG's Creation Time text, the offsets and sub-seconds kept beside
    // it and no others, no IPTC or XMP copy of the date; the position in every EXIF copy, no XMP
    // latitude or longitude in any namespace; after a removal no GPS tag at all.
    static bool holdsOnlyTheNewCopies(const QJsonObject &file, const MetadataRequest &request);

    // Where `after` differs from `before` beyond what the request changes and the offsets of
    // data that moved: the family of the first tag lost, changed or added ("XMP", "EXIF",
    // "MakerNotes", ...); absent when nothing else differs. Repeats of one value may go; a new
    // EXIF block's own tags may come.
    static std::optional<QString> lostPart(
        const QJsonObject &before, const QJsonObject &after, const MetadataRequest &request);

    // The part's name as the user reads it: "its XMP", "its maker notes".
    static QString partName(const QString &family);
};
