/*
 * Switches between a page for the empty queue and the queue's own page, and turns a drop of local
 * files on either into one signal. The enter event decides whether a drag is taken, and the later
 * drag events rely on that decision. The hover flag goes up on enter and down on leave or drop.
 */
#include "Tesmora/queue/QueueDropArea.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

QueueDropArea::QueueDropArea(QWidget *queuePage, QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pages = new QStackedLayout(this);

    m_dropZone = new QWidget;
    auto *zone = new QVBoxLayout(m_dropZone);
    zone->setSpacing(16);
    zone->addStretch(1);
    QLabel *picture = Widgets::symbol(QStringLiteral("photo.on.rectangle.angled"), Color::secondaryAt(0.4), 64);
    zone->addWidget(picture, 0, Qt::AlignHCenter);
    QLabel *text = Widgets::label(QStringLiteral("Drag and drop images or directories here"),
        Typography::font(15, QFont::Medium), Color::secondary());
    zone->addWidget(text, 0, Qt::AlignHCenter);
    m_browse = Widgets::button({}, QStringLiteral("Browse Files..."));
    m_browse->setObjectName(QStringLiteral("browseFiles"));
    zone->addWidget(m_browse, 0, Qt::AlignHCenter);
    zone->addStretch(1);
    // Must be added before the queue's page: setQueueSize picks pages by index, 0 for this one and
    // 1 for the other.
    m_pages->addWidget(m_dropZone);

    m_pages->addWidget(queuePage);

    connect(m_browse, &QPushButton::clicked, this, &QueueDropArea::browseRequested);
    setQueueSize(0);
}

QList<QUrl> QueueDropArea::localFiles(const QMimeData *data)
{
    QList<QUrl> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url;
    }
    return files;
}

void QueueDropArea::setQueueSize(int count)
{
    m_pages->setCurrentIndex(count == 0 ? 0 : 1);
}

bool QueueDropArea::showsDropZone() const
{
    return m_pages->currentWidget() == m_dropZone;
}

void QueueDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDraggingOver(true);
}

void QueueDropArea::dragMoveEvent(QDragMoveEvent *event)
{
    // The data is not examined again, as Qt sends moves only to a widget that accepted the enter.
    event->acceptProposedAction();
}

void QueueDropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDraggingOver(false);
    event->accept();
}

void QueueDropArea::dropEvent(QDropEvent *event)
{
    // Lowered here as well because Qt sends no leave event after a drop.
    setDraggingOver(false);
    const QList<QUrl> files = localFiles(event->mimeData());
    event->acceptProposedAction();
    if (!files.isEmpty())
        Q_EMIT filesDropped(files);
}

void QueueDropArea::setDraggingOver(bool over)
{
    // Repeated calls with the same state send no signal.
    if (over == m_draggingOver)
        return;
    m_draggingOver = over;
    Q_EMIT draggingOverChanged(over);
}
