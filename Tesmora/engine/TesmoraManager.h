#pragma once

#include "Tesmora/model/ImageItem.h"

#include <QList>
#include <QObject>

// The processing engine of one window. It owns the queue; views read copies of its state and
// change it only through its operations. All state lives on the GUI thread.
class TesmoraManager : public QObject {
    Q_OBJECT

public:
    explicit TesmoraManager(QObject *parent = nullptr);
    ~TesmoraManager() override;

    const QList<ImageItem> &imageItems() const { return m_imageItems; }

Q_SIGNALS:
    void imageItemsChanged();

private:
    QList<ImageItem> m_imageItems;

public:
    // Test seam for the window's tests until the queue can be filled by import: replaces the
    // queue and publishes the change.
    void replaceImageItemsForTesting(const QList<ImageItem> &items)
    {
        m_imageItems = items;
        Q_EMIT imageItemsChanged();
    }
};
