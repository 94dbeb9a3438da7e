/*
 * Drives the selection of the queue list and the clearing of the queue, and mirrors the list's
 * selection in its own controls. Clicks go straight to the list or the manager; their change
 * signals lead to a deferred refresh, which reads the selection afresh from the list instead of
 * tracking it here.
 */
#include "Tesmora/queue/QueueToolbar.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

QueueToolbar::QueueToolbar(QueueListView &list, TesmoraManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_list(list)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("queueToolbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 6, 24, 6);
    m_selectAll = Widgets::checkBox(QStringLiteral("Select All"), Typography::font(11));
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    row->addWidget(m_selectAll);
    m_batchEdit = Widgets::button({}, QString(), true);
    m_batchEdit->setObjectName(QStringLiteral("batchEdit"));
    row->addWidget(m_batchEdit);
    row->addStretch(1);
    m_clear = Widgets::button(QStringLiteral("trash"), QStringLiteral("Clear Queue"), true);
    m_clear->setObjectName(QStringLiteral("clearQueue"));
    m_clear->setProperty("tint", QStringLiteral("red"));
    m_clear->setIcon(SymbolIcon::icon(QStringLiteral("trash"), Color::red()));
    row->addWidget(m_clear);

    // clicked fires for the user's clicks but not for setChecked, so refresh() can set the box
    // without changing the list's selection again.
    connect(m_selectAll, &QCheckBox::clicked, this, [this](bool on) {
        if (on)
            m_list.selectAll();
        else
            m_list.clearSelection();
    });
    connect(m_batchEdit, &QPushButton::clicked, this,
        [this] { Q_EMIT batchEditRequested(m_list.selectedIds(), m_batchEdit); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_manager.clearAll(); });
    connect(&m_list, &QueueListView::selectionChanged, this, &QueueToolbar::scheduleRefresh);
    connect(&m_manager, &TesmoraManager::imageItemsChanged, this, &QueueToolbar::scheduleRefresh);
    // The batch button was built without a text; this first call gives it one and hides it if
    // nothing is selected.
    refresh();
}

void QueueToolbar::scheduleRefresh()
{
    // A burst of signals leads to one refresh: the first arms a zero timer, the rest return here
    // until it fires.
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, &QueueToolbar::refresh);
}

void QueueToolbar::refresh()
{
    // Lowered first, so a change signalled from here on schedules another refresh.
    m_refreshScheduled = false;
    m_selectAll->setChecked(m_list.allSelected());
    const qsizetype selected = m_list.selectedIds().size();
    m_batchEdit->setVisible(selected > 0);
    m_batchEdit->setText(QStringLiteral("Batch Edit (") + QString::number(selected) + QLatin1Char(')'));
}
