/*
 * Counts the queue's items by status in one pass and turns those counts into two answers: whether
 * a write pass has work in a given mode, and what analysing the pending images would cost. An item
 * takes one status branch, while its existing position is counted whatever the status.
 */
#include "Tesmora/queue/QueueSummary.h"

#include "Tesmora/presentation/TextFormats.h"

QueueSummary QueueSummary::of(const QList<ImageItem> &items)
{
    QueueSummary s;
    s.total = int(items.size());
    for (const ImageItem &item : items) {
        switch (item.status) {
        case ProcessStatus::pending:
        case ProcessStatus::failed:
            ++s.pending;
            ++s.toAnalyze;
            break;
        case ProcessStatus::analyzed:
            ++s.analyzed;
            ++s.analyzedOrCompleted;
            s.datesToSave += item.saveDate ? 1 : 0;
            s.datesToDelete += item.removeDate ? 1 : 0;
            s.locationsToSave += item.saveLocation ? 1 : 0;
            s.locationsToDelete += item.removeLocation ? 1 : 0;
            break;
        case ProcessStatus::completed: ++s.analyzedOrCompleted; break;
        // Any other status raises toAnalyze without pending, so pending never exceeds toAnalyze.
        default: ++s.toAnalyze; break;
        }
        if (item.hasExistingCoordinates())
            ++s.withExistingPosition;
    }
    return s;
}

bool QueueSummary::hasChangesToWrite(ProcessingMode mode) const
{
    const bool dates = datesToSave > 0 || datesToDelete > 0;
    const bool locations = locationsToSave > 0 || locationsToDelete > 0;
    switch (mode) {
    case ProcessingMode::dateOnly: return dates;
    case ProcessingMode::locationOnly: return locations;
    // Falls out to the shared return, where either half is enough.
    case ProcessingMode::both: break;
    }
    return dates || locations;
}

double QueueSummary::estimatedCost(int pending, const QString &modelName)
{
    const bool pro = modelName.contains(QLatin1String("pro"), Qt::CaseSensitive);
    const double inputPrice = pro ? 1.25 : 0.075;
    const double outputPrice = pro ? 5.0 : 0.3;
    // Prices are per million tokens: 1000 images at the lower rates cost 0.03075 for input plus
    // 0.024 for output, 0.05475 in all.
    return pending * 410.0 * inputPrice / 1e6 + pending * 80.0 * outputPrice / 1e6;
}

QString QueueSummary::estimateText(int pending, AIProvider provider, const QString &modelName)
{
    if (provider == AIProvider::ollama)
        return QStringLiteral("Free (Local)");
    return TextFormats::queueCost(estimatedCost(pending, modelName));
}
