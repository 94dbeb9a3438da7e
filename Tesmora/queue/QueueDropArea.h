#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class QMimeData;
class QPushButton;
class QStackedLayout;

// The lower part of the queue screen: the drop zone while the queue is empty, otherwise the
// queue's page (its toolbar and list). Both take drops of files and folders from a file
// manager; a drop hands over its local files at once, all together.
class QueueDropArea : public QWidget {
    Q_OBJECT

public:
    // `queuePage` is shown while the queue holds images.
    explicit QueueDropArea(QWidget *queuePage, QWidget *parent = nullptr);

    // The local files and folders a drag carries, in its order; web addresses and other
    // non-file entries are left out.
    static QList<QUrl> localFiles(const QMimeData *data);

    void setQueueSize(int count);
    bool isDraggingOver() const { return m_draggingOver; }

    bool showsDropZone() const;
    QPushButton *browseButton() const { return m_browse; }

Q_SIGNALS:
    void browseRequested();
    void draggingOverChanged(bool over);
    // Once per drop that carried at least one local file.
    void filesDropped(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setDraggingOver(bool over);

    bool m_draggingOver = false;
    QStackedLayout *m_pages;
    QWidget *m_dropZone;
    QPushButton *m_browse;
};
