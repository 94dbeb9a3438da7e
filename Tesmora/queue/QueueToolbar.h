#pragma once

#include <QSet>
#include <QUuid>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QueueListView;
class TesmoraManager;

// Above the queue list: "Select All", "Batch Edit (n)" while queued items are selected, and
// "Clear Queue". Its state is recomputed once per turn of the event loop.
class QueueToolbar : public QWidget {
    Q_OBJECT

public:
    QueueToolbar(QueueListView &list, TesmoraManager &manager, QWidget *parent = nullptr);

    QCheckBox *selectAllBox() const { return m_selectAll; }
    QPushButton *batchEditButton() const { return m_batchEdit; }
    QPushButton *clearQueueButton() const { return m_clear; }
    void refresh();

Q_SIGNALS:
    // The batch edit popover for the queued selected items, hung from `anchor`.
    void batchEditRequested(const QSet<QUuid> &ids, QWidget *anchor);

private:
    void scheduleRefresh();

    QueueListView &m_list;
    TesmoraManager &m_manager;
    QCheckBox *m_selectAll;
    QPushButton *m_batchEdit;
    QPushButton *m_clear;
    bool m_refreshScheduled = false;
};
