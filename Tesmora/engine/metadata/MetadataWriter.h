#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The only place that touches the metadata inside image files: reads the GPS position a file
// already carries, and writes a copy of an image with a new capture date and GPS position (or
// with them removed). Stateless; safe to call from any thread once initialize() has run.
//
// Reading goes through the metadata library (HEIC/HEIF through its Exif block), which is fast.
// Writing edits a JPEG's or HEIF's EXIF block in place where our own editors can (JpegExifEdit,
// HeifExifEdit), and goes through exiftool otherwise, so pixels are never decoded or re-encoded
// and every tag that is not changed, maker notes included, stays. Every write goes to an
// unnamed temporary file in the destination's folder, is checked to hold what was asked, and
// only then replaces the destination, so a failed write leaves destination and source as they
// were.
class MetadataWriter {
public:
    struct Coordinates {
        double latitude = 0;
        double longitude = 0;
    };

    MetadataWriter() = delete;

    // Once at start-up, before any worker thread reads or writes metadata: the XMP toolkit's
    // set-up is not thread-safe.
    static void initialize();

    // Signed decimal degrees (north and east positive) as the file holds them, (0, 0) included;
    // absent when the file holds no GPS latitude and longitude or cannot be read.
    static std::optional<Coordinates> readExistingCoordinates(const QUrl &from);

    // Writes sourceURL's image to destinationURL (which may be the source itself). A date is
    // written as its UTC calendar day and time, unless the file's own capture time falls on that
    // day: then that time is kept, with its sub-seconds and offset. removeDate wins over date and
    // removeLocation over the coordinates; a position needs both coordinates. True only when the destination
    // now holds the complete output. On failure prints one line, stores a description for the
    // user in *errorText when given, and leaves destination and source untouched.
    static bool updateImageMetadata(const QUrl &sourceURL, const QUrl &destinationURL,
        const std::optional<QDateTime> &date, bool removeDate, std::optional<double> latitude,
        std::optional<double> longitude, bool removeLocation, QString *errorText = nullptr);

    // Test seam: called with the finished and verified temporary file just before it replaces
    // the destination; answering false fails the write there.
    using BeforeReplaceHook = std::function<bool(const QString &temporaryPath)>;
    static void setBeforeReplaceHookForTesting(BeforeReplaceHook hook);

    // Test seam: called with the finished output (the edit's or exiftool's) just before it is
    // written and checked; changing it stands for a faulty rewrite.
    using WrittenBytesHook = std::function<void(QByteArray &written)>;
    static void setWrittenBytesHookForTesting(WrittenBytesHook hook);
};
