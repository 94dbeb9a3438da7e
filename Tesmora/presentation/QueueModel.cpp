/*
 * Presents the engine's queue to Qt views without a copy, by translating between row numbers and
 * positions in the engine's list. The two numberings differ only during an insertion: the engine
 * already holds the new items, so their runs wait in `m_unannounced` and are left out until each
 * is announced. Removals and resets come as a pair of signals, and `m_pending` remembers what the
 * first one opened so that the second closes the same thing. Whatever does not fit these patterns
 * falls back to `reset`, which drops all bookkeeping and lets views read the queue afresh.
 */
#include "Tesmora/presentation/QueueModel.h"

#include "Tesmora/engine/TesmoraManager.h"

namespace {

// Each insertion or removal moves every row after it, in this model and in its views: a change
// scattered over more places than this (two cameras' numbering merged by name) is one reset.
constexpr qsizetype kMostRuns = 32;

// Ascending positions as runs of neighbours, so each run is one insertion or removal.
QList<QueueModel::Run> runsOf(const QList<qsizetype> &positions)
{
    QList<QueueModel::Run> runs;
    for (const qsizetype position : positions) {
        // Positions 3, 4, 7 give the runs {3, 2} and {7, 1}: 4 equals 3 + 1 and extends the first,
        // 7 is not 3 + 2 and starts another. A position out of order or repeated also starts a run
        // of its own.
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
    connect(&manager, &TesmoraManager::itemsInserted, this, &QueueModel::insertPositions);
    connect(&manager, &TesmoraManager::itemsAboutToBeRemoved, this, &QueueModel::aboutToRemovePositions);
    connect(&manager, &TesmoraManager::itemsRemoved, this, &QueueModel::removePositions);
    connect(&manager, &TesmoraManager::itemChanged, this, &QueueModel::changeRow);
    connect(&manager, &TesmoraManager::queueAboutToReset, this, &QueueModel::aboutToReset);
    connect(&manager, &TesmoraManager::queueReset, this, &QueueModel::reset);
    connect(&manager, &QObject::destroyed, this, [this] {
        // The engine's items are gone already: from here on the model is empty.
        beginResetModel();
        // Cleared between begin and end, so that views asking again after the reset find `source`
        // empty and no rows left out.
        m_manager.clear();
        m_unannounced.clear();
        m_unannouncedCount = 0;
        m_pending = Pending::nothing;
        endResetModel();
    });
}

const QList<ImageItem> &QueueModel::source() const
{
    // A static empty list lets callers hold a reference even when there is no engine.
    static const QList<ImageItem> none;
    return m_manager ? m_manager->imageItems() : none;
}

const QList<ImageItem> &QueueModel::items() const
{
    return source();
}

qsizetype QueueModel::sourcePosition(int row) const
{
    qsizetype position = row;
    // With the run {1, 2} left out, row 0 stays at position 0 and row 1 becomes position 3. The
    // runs must be ascending, because each comparison uses a position already moved past the runs
    // before it.
    for (const Run &run : m_unannounced) {
        if (position < run.first)
            break;
        position += run.count;
    }
    return position;
}

const ImageItem &QueueModel::item(int row) const
{
    // `row` must be below `rowCount()`: unlike `data`, nothing is checked here.
    return source().at(sourcePosition(row));
}

int QueueModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows. Otherwise a queue of 6 with 3 items
    // not yet announced counts 3 rows.
    return parent.isValid() ? 0 : int(source().size() - m_unannouncedCount);
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qsizetype position = sourcePosition(index.row());
    // `checkIndex` tests the row against `rowCount`, this tests the translated position against
    // the list that is about to be read.
    if (position >= source().size())
        return {};
    const ImageItem &item = source().at(position);
    switch (role) {
    // Views without a delegate of their own ask for the display role and get the file name.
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
    // Starts from the base names so that the standard roles, such as "display", stay available
    // beside these.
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
    return m_manager ? rowAt(m_manager->indexOf(id)) : -1;
}

int QueueModel::rowAt(qsizetype position) const
{
    if (position < 0)
        return -1;
    // Rows not yet announced are not rows of this model; those after them stand further up.
    qsizetype row = position;
    // The reverse of `sourcePosition`. With the run {1, 2} left out, position 4 is row 2 and
    // position 2 has no row. Comparisons use `position`, not the shrinking `row`, because runs are
    // stored in engine positions.
    for (const Run &run : m_unannounced) {
        if (position < run.first)
            break;
        if (position < run.first + run.count)
            return -1;
        row -= run.count;
    }
    return int(row);
}

void QueueModel::insertPositions(const QList<qsizetype> &positions)
{
    const QList<Run> runs = runsOf(positions);
    // A list longer than the queue cannot describe it, and an insertion arriving while another is
    // being announced would mix two sets of positions; both become a reset.
    if (runs.size() > kMostRuns || positions.size() > source().size() || !m_unannounced.isEmpty()) {
        reset();
        return;
    }
    // Ascending: the rows before each run are already announced, those of later runs are left
    // out until their turn.
    m_unannounced = runs;
    // Example: positions 1, 2, 5 in a queue that now has 6 items. `rowCount` is 3 at first, 5 once
    // rows 1 to 2 are announced and 6 after row 5. Each run's engine position is therefore also
    // its final row.
    m_unannouncedCount = positions.size();
    while (!m_unannounced.isEmpty()) {
        const Run run = m_unannounced.first();
        beginInsertRows({}, int(run.first), int(run.first + run.count - 1));
        // The run must leave the list between begin and end: views still see the old count when
        // told that rows are coming, and the new count when told that they are there.
        m_unannounced.removeFirst();
        m_unannouncedCount -= run.count;
        endInsertRows();
    }
}

void QueueModel::aboutToRemovePositions(const QList<qsizetype> &positions)
{
    const QList<Run> runs = runsOf(positions);
    if (runs.isEmpty())
        return;
    // Only a single run, with nothing else under way and inside the known rows, is announced as a
    // removal. Everything else opens a reset here, which `removePositions` closes once the items
    // are gone.
    if (m_pending != Pending::nothing || !m_unannounced.isEmpty() || runs.size() > 1
        || runs.last().first + runs.last().count > rowCount()) {
        // Rows of several places go in one step in the engine: views could not be shown each
        // run going while the others still stand.
        if (m_pending != Pending::reset) {
            beginResetModel();
            m_pending = Pending::reset;
        }
        return;
    }
    // Kept so that `removePositions` can check that the engine removed exactly what was announced.
    m_removing = runs.first();
    m_pending = Pending::removal;
    beginRemoveRows({}, int(m_removing.first), int(m_removing.first + m_removing.count - 1));
}

void QueueModel::removePositions(const QList<qsizetype> &positions)
{
    const QList<Run> runs = runsOf(positions);
    if (m_pending == Pending::removal && runs.size() == 1 && runs.first().first == m_removing.first
        && runs.first().count == m_removing.count) {
        // Cleared before `endRemoveRows`, which calls into the views: a change they set off must
        // not find a removal still open.
        m_pending = Pending::nothing;
        endRemoveRows();
        return;
    }
    // Announced as a reset, or not announced at all.
    reset();
}

void QueueModel::changeRow(qsizetype position, const QUuid &id)
{
    const QList<ImageItem> &items = source();
    // The range is tested before `at`, and the id confirms that the position still means the item
    // the signal was sent for.
    const int row = position >= 0 && position < items.size() && items.at(position).id() == id ? rowAt(position) : -1;
    if (row < 0) {
        // Out of step with the engine: never show a row as another item.
        reset();
        return;
    }
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
}

void QueueModel::aboutToReset()
{
    // A reset that is already open is kept, since one `endResetModel` in `reset` closes it.
    if (m_pending != Pending::reset) {
        beginResetModel();
        m_pending = Pending::reset;
    }
}

void QueueModel::reset()
{
    // Begin and end calls must pair up, so an open removal is ended before a reset begins. A reset
    // announced earlier skips the begin below and is only ended.
    if (m_pending == Pending::removal) {
        // The rows being removed were announced; the reset that follows corrects the rest.
        endRemoveRows();
        m_pending = Pending::nothing;
    }
    if (m_pending != Pending::reset)
        beginResetModel();
    m_pending = Pending::nothing;
    // With no runs left out, rows and engine positions are the same again when views read the
    // model after the reset.
    m_unannounced.clear();
    m_unannouncedCount = 0;
    endResetModel();
}
