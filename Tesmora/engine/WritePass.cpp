/*
 * Turns one queued image into one output file: the mode and the item's switches pick the values,
 * the output settings give the destination, and `MetadataWriter` does the writing. The pass object
 * holds the ids, the handed-over files and the last mode seen, while `writeSingleItem` is static
 * and works only on its arguments, so it touches none of that state from the writer thread. The
 * `OutputDestinations` passed to it carries over from file to file.
 */
#include "Tesmora/engine/WritePass.h"

#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/platform/LocalPath.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Innermost first; a folder that holds anything stays.
void removeEmptyFolders(const std::vector<std::filesystem::path> &folders)
{
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // `rmdir` refuses a folder with content, and its parents then hold at least that folder,
        // so going on would be pointless.
        if (::rmdir(it->c_str()) != 0)
            return;
    }
}

} // namespace

WritePass::WritePass(
    quint64 generation, QList<QUuid> ids, Output output, AppSettings *settings, QList<OutputDestinations::Owner> queue)
    : m_generation(generation)
    , m_ids(std::move(ids))
    , m_output(std::move(output))
    , m_settings(settings)
    , m_destinations(std::make_shared<OutputDestinations>(std::move(queue)))
{
    // Read here as well, so that `processingMode()` has a real value to fall back on if the
    // settings go before the first file.
    if (m_settings)
        m_lastMode = m_settings->processingMode();
}

qsizetype WritePass::handedAt(const QUuid &id) const
{
    // Newest first: if an id was in the list twice, its later hand-over would be the one found.
    for (qsizetype i = m_handed.size() - 1; i >= 0; --i) {
        if (m_handed[i].id == id)
            return i;
    }
    return -1;
}

ProcessingMode WritePass::processingMode()
{
    if (m_settings)
        m_lastMode = m_settings->processingMode();
    return m_lastMode;
}

Outcome<QUrl> WritePass::writeSingleItem(
    const ImageItem &item, const Output &output, ProcessingMode mode, OutputDestinations &destinations)
{
    const bool datesWritten = coversDate(mode);
    const bool positionsWritten = coversLocation(mode);

    std::optional<QDateTime> date;
    if (datesWritten && item.saveDate && item.detectedDate)
        date = item.detectedDate;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> place;
    // A position counts only with both coordinates, and the place goes with it: a place alone does
    // not reach the file name either.
    if (positionsWritten && item.saveLocation && item.latitude && item.longitude) {
        latitude = item.latitude;
        longitude = item.longitude;
        place = item.detectedPlace;
    }

    QUrl destination = item.fileURL();
    // Folders this write made, innermost last; taken away again when it writes nothing there.
    std::vector<std::filesystem::path> madeFolders;
    if (!output.overwriteOriginals) {
        const QByteArray sourcePath = LocalPath::native(item.fileURL());
        const QByteArray folder =
            output.folderPath.isEmpty() ? LocalPath::folder(sourcePath) : LocalPath::cleanPath(output.folderPath);
        const std::filesystem::path folderPath(folder.toStdString());
        // Only folders that are surely not there count as made here. The source's own folder
        // is there as long as the source is, and without the source nothing is written.
        bool folderThere = output.folderPath.isEmpty();
        // Walks up from the folder to the first one that exists. With only `/a` there, `/a/b/c`
        // gives `madeFolders` = `/a/b`, `/a/b/c`.
        for (std::filesystem::path at = folderPath; !folderThere && !at.empty() && at != at.parent_path();
             at = at.parent_path()) {
            struct stat status;
            if (::stat(at.c_str(), &status) == 0) {
                // True only when the output folder itself was found; an existing parent still
                // leaves folders to create, and a plain file in its place makes the creation fail.
                folderThere = madeFolders.empty() && S_ISDIR(status.st_mode);
                break;
            }
            // Any other error, such as a denied permission, does not prove the folder absent, so
            // it is not listed for removal.
            if (errno != ENOENT)
                break;
            madeFolders.insert(madeFolders.begin(), at);
        }
        std::error_code error;
        // Nearly every file of a pass goes into a folder that is there already.
        if (!folderThere)
            std::filesystem::create_directories(folderPath, error);
        if (error) {
            removeEmptyFolders(madeFolders);
            return TesmoraError { QStringLiteral("FileSystem"), error.value(),
                QStringLiteral("Could not create the output folder: ") + QString::fromStdString(error.message()) };
        }
        // Takes the filtered date and place, so a value that is not saved is not offered for the
        // name.
        const QByteArray name = OutputNaming::resolveOutputName(item.fileURL(), date, place, output.pattern);
        destination = LocalPath::url(destinations.choose(item.id(), item.fileURL(), folder, name));
    }

    // A half outside the mode is neither written nor removed, whatever its switches say.
    const bool removeDate = datesWritten && item.removeDate;
    const bool removeLocation = positionsWritten && item.removeLocation;
    QString reason;
    if (!MetadataWriter::updateImageMetadata(
            item.fileURL(), destination, date, removeDate, latitude, longitude, removeLocation, &reason)) {
        removeEmptyFolders(madeFolders);
        // The fixed text first, so the failure reads the same everywhere; then why.
        const QString text = reason.isEmpty() ? writeFailedText() : writeFailedText() + QStringLiteral(": ") + reason;
        return TesmoraError { QStringLiteral("TesmoraManager"), writeFailedCode, text };
    }
    return destination;
}

bool WritePass::writesTheSame(const ImageItem &a, const ImageItem &b)
{
    // The place counts because the output name can depend on it. The mode is not part of an item,
    // so a change of it goes unnoticed here.
    return a.detectedDate == b.detectedDate && a.latitude == b.latitude && a.longitude == b.longitude
        && a.detectedPlace == b.detectedPlace && a.saveDate == b.saveDate && a.saveLocation == b.saveLocation
        && a.removeDate == b.removeDate && a.removeLocation == b.removeLocation;
}
