#pragma once

#include "Tesmora/model/ImageItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>

class TesmoraManager;

// One engine's queue as a list model, one row per item in queue order. It follows the engine's
// row-level signals, so a status change is one `dataChanged` for one row and an import inserts
// only its new rows. It keeps its own copy of the items, so that during an insertion or a
// removal every row it reports is one it has announced. Read-only: screens change items through
// the engine's operations.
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
    const ImageItem &item(int row) const { return m_items.at(row); }
    const QList<ImageItem> &items() const { return m_items; }
    // The row of the item with `id`, or -1.
    int rowOf(const QUuid &id) const;

Q_SIGNALS:
    // Sent before the item of `row` takes the engine's changed copy, with the old one still in
    // `item(row)`; `dataChanged` follows. For views that keep figures item by item.
    void rowAboutToChange(int row);

private:
    void insertPositions(const QList<qsizetype> &positions);
    void removePositions(const QList<qsizetype> &positions);
    void changeRow(qsizetype position, const QUuid &id);
    void reset();

    QPointer<const TesmoraManager> m_manager;
    QList<ImageItem> m_items;
    // Built on the first look-up after rows moved.
    mutable QHash<QUuid, int> m_rowById;
};
