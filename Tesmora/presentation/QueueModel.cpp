#include "Tesmora/presentation/QueueModel.h"

#include "Tesmora/engine/TesmoraManager.h"

namespace {

// Each insertion or removal moves every row after it, in this model and in its views: a change
// scattered over more places than this (two cameras' numbering merged by name) is one reset.
constexpr qsizetype kMostRuns = 32;

struct Run {
    qsizetype first;
    qsizetype count;
};

// Ascending positions as runs of neighbours, so each run is one insertion or removal.
QList<Run> runsOf(const QList<qsizetype> &positions)
{
    QList<Run> runs;
    for (const qsizetype position : positions) {
        if (!runs.isEmpty() && runs.last().first + runs.last().count == position)
            ++runs.last().count;
        else
            runs.append({ position, 1 });
    }
    return runs;
}

template <typename T> QVariant optional(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

QueueModel::QueueModel(const TesmoraManager &manager, QObject *parent)
    : QAbstractListModel(parent)
    , m_manager(&manager)
{
    // A deep copy: sharing the engine's list would make its next change copy the whole queue.
    m_items = QList<ImageItem>(manager.imageItems().cbegin(), manager.imageItems().cend());
    connect(&manager, &TesmoraManager::itemsInserted, this, &QueueModel::insertPositions);
    connect(&manager, &TesmoraManager::itemsRemoved, this, &QueueModel::removePositions);
    connect(&manager, &TesmoraManager::itemChanged, this, &QueueModel::changeRow);
    connect(&manager, &TesmoraManager::queueReset, this, &QueueModel::reset);
    connect(&manager, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_items.clear();
        m_rowById.clear();
        endResetModel();
    });
}

int QueueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ImageItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole: return item.fileName();
    case IdRole: return item.id();
    case FileUrlRole: return item.fileURL();
    case StatusRole: return QVariant::fromValue(item.status);
    case StatusTextRole: return rawValue(item.status);
    case ErrorMessageRole: return optional(item.errorMessage);
    case DetectedDateRole: return optional(item.detectedDate);
    case DetectedDateStringRole: return optional(item.detectedDateString);
    case DateCertaintyRole: return optional(item.dateCertainty);
    case DateExplanationRole: return optional(item.dateExplanation);
    case DateIsInheritedRole: return item.dateIsInherited;
    case SaveDateRole: return item.saveDate;
    case RemoveDateRole: return item.removeDate;
    case DetectedPlaceRole: return optional(item.detectedPlace);
    case GeocodedPlaceRole: return optional(item.geocodedPlace);
    case LatitudeRole: return optional(item.latitude);
    case LongitudeRole: return optional(item.longitude);
    case LocationCertaintyRole: return optional(item.locationCertainty);
    case LocationExplanationRole: return optional(item.locationExplanation);
    case LocationIsInheritedRole: return item.locationIsInherited;
    case SaveLocationRole: return item.saveLocation;
    case RemoveLocationRole: return item.removeLocation;
    case ExistingLatitudeRole: return optional(item.existingLatitude);
    case ExistingLongitudeRole: return optional(item.existingLongitude);
    case HintRole: return item.hint;
    case OutputUrlRole: return optional(item.outputURL);
    case ProcessingDurationRole: return optional(item.processingDuration);
    case IsCachedRole: return item.isCached();
    default: return {};
    }
}

QHash<int, QByteArray> QueueModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({
        { IdRole, "id" },
        { FileNameRole, "fileName" },
        { FileUrlRole, "fileURL" },
        { StatusRole, "status" },
        { StatusTextRole, "statusText" },
        { ErrorMessageRole, "errorMessage" },
        { DetectedDateRole, "detectedDate" },
        { DetectedDateStringRole, "detectedDateString" },
        { DateCertaintyRole, "dateCertainty" },
        { DateExplanationRole, "dateExplanation" },
        { DateIsInheritedRole, "dateIsInherited" },
        { SaveDateRole, "saveDate" },
        { RemoveDateRole, "removeDate" },
        { DetectedPlaceRole, "detectedPlace" },
        { GeocodedPlaceRole, "geocodedPlace" },
        { LatitudeRole, "latitude" },
        { LongitudeRole, "longitude" },
        { LocationCertaintyRole, "locationCertainty" },
        { LocationExplanationRole, "locationExplanation" },
        { LocationIsInheritedRole, "locationIsInherited" },
        { SaveLocationRole, "saveLocation" },
        { RemoveLocationRole, "removeLocation" },
        { ExistingLatitudeRole, "existingLatitude" },
        { ExistingLongitudeRole, "existingLongitude" },
        { HintRole, "hint" },
        { OutputUrlRole, "outputURL" },
        { ProcessingDurationRole, "processingDuration" },
        { IsCachedRole, "isCached" },
    });
    return names;
}

int QueueModel::rowOf(const QUuid &id) const
{
    if (m_rowById.isEmpty() && !m_items.isEmpty()) {
        m_rowById.reserve(m_items.size());
        for (int row = 0; row < m_items.size(); ++row)
            m_rowById.insert(m_items[row].id(), row);
    }
    return m_rowById.value(id, -1);
}

void QueueModel::insertPositions(const QList<qsizetype> &positions)
{
    const QList<ImageItem> &source = m_manager->imageItems();
    const QList<Run> runs = runsOf(positions);
    if (runs.size() > kMostRuns) {
        reset();
        return;
    }
    // Ascending: the rows before each run are already the queue's own.
    for (const Run &run : runs) {
        beginInsertRows({}, int(run.first), int(run.first + run.count - 1));
        m_items.insert(run.first, run.count, source.at(run.first));
        for (qsizetype k = 1; k < run.count; ++k)
            m_items[run.first + k] = source.at(run.first + k);
        m_rowById.clear();
        endInsertRows();
    }
}

void QueueModel::removePositions(const QList<qsizetype> &positions)
{
    // Descending: positions index the queue as it was before the removal.
    const QList<Run> runs = runsOf(positions);
    if (runs.size() > kMostRuns) {
        reset();
        return;
    }
    // One run (an item removed) keeps the index: a pass over it costs less than building it
    // again on the next look-up. Several are built again once.
    if (runs.size() > 1)
        m_rowById.clear();
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows({}, int(run->first), int(run->first + run->count - 1));
        if (!m_rowById.isEmpty()) {
            for (qsizetype k = run->first; k < run->first + run->count; ++k)
                m_rowById.remove(m_items.at(k).id());
            for (auto it = m_rowById.begin(); it != m_rowById.end(); ++it) {
                if (*it >= run->first)
                    *it -= int(run->count);
            }
        }
        m_items.remove(run->first, run->count);
        endRemoveRows();
    }
}

void QueueModel::changeRow(qsizetype position, const QUuid &id)
{
    const QList<ImageItem> &source = m_manager->imageItems();
    if (position < 0 || position >= m_items.size() || position >= source.size() || m_items[position].id() != id
        || source.at(position).id() != id) {
        // Out of step with the engine: never show a row as another item.
        reset();
        return;
    }
    Q_EMIT rowAboutToChange(int(position));
    m_items[position] = source.at(position);
    const QModelIndex changed = index(int(position));
    Q_EMIT dataChanged(changed, changed);
}

void QueueModel::reset()
{
    beginResetModel();
    const QList<ImageItem> &source = m_manager->imageItems();
    m_items = QList<ImageItem>(source.cbegin(), source.cend());
    m_rowById.clear();
    endResetModel();
}
