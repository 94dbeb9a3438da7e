#pragma once

#include "Tesmora/model/ImageItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>

class TesmoraManager;

// One engine's queue as a list model, one row per item in queue order. It follows the engine's
// row-level signals, so a status change is one `dataChanged` for one row and an import inserts
// only its new rows. It reads the engine's own items (both live on the GUI thread) instead of
// keeping a copy: while it announces an insertion in several places, the rows not yet announced
// are left out of what it shows, and removals and resets are announced while the engine still
// holds the items that go. Read-only: screens change items through the engine's operations.
class QueueModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Optional fields are an invalid QVariant while absent.
    enum Role {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        FileUrlRole,
        StatusRole, // ProcessStatus
        StatusTextRole,
        ErrorMessageRole,
        DetectedDateRole,
        DetectedDateStringRole,
        DateCertaintyRole,
        DateExplanationRole,
        DateIsInheritedRole,
        SaveDateRole,
        RemoveDateRole,
        DetectedPlaceRole,
        GeocodedPlaceRole,
        LatitudeRole,
        LongitudeRole,
        LocationCertaintyRole,
        LocationExplanationRole,
        LocationIsInheritedRole,
        SaveLocationRole,
        RemoveLocationRole,
        ExistingLatitudeRole,
        ExistingLongitudeRole,
        HintRole,
        OutputUrlRole,
        ProcessingDurationRole,
        IsCachedRole,
    };
    Q_ENUM(Role)

    explicit QueueModel(const TesmoraManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The item of `row` without a QVariant, for delegates that paint many fields.
    const ImageItem &item(int row) const;
    // The engine's queue. Outside of the model's own signals it holds the model's rows.
    const QList<ImageItem> &items() const;
    // The row of the item with `id`, or -1.
    int rowOf(const QUuid &id) const;

    // Neighbouring positions of the engine's queue.
    struct Run {
        qsizetype first;
        qsizetype count;
    };

private:
    const QList<ImageItem> &source() const;
    // The engine position of `row`, and the row of an engine position (-1 while unannounced).
    qsizetype sourcePosition(int row) const;
    int rowAt(qsizetype position) const;
    void insertPositions(const QList<qsizetype> &positions);
    void aboutToRemovePositions(const QList<qsizetype> &positions);
    void removePositions(const QList<qsizetype> &positions);
    void changeRow(qsizetype position, const QUuid &id);
    void aboutToReset();
    void reset();

    QPointer<const TesmoraManager> m_manager;
    // Inserted runs in engine positions, ascending, that views have not been told of yet.
    QList<Run> m_unannounced;
    qsizetype m_unannouncedCount = 0;
    // What the removal or reset under way was announced as.
    enum class Pending { nothing, removal, reset } m_pending = Pending::nothing;
    Run m_removing {};
};
