#pragma once

#include "Tesmora/presentation/ActiveTab.h"
#include "Tesmora/queue/QueueSummary.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>

class ActivitySpinner;
class AppSettings;
class CertaintyThresholdPanel;
class ProcessingOptionsCard;
class ProgressStrip;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QueueDropArea;
class QueueListView;
class QueueToolbar;
class TesmoraManager;

// The queue screen: import, the processing options, the run controls with their progress, time
// and cost, and the certainty threshold with saving. It reads the engine's published state and
// calls its operations; it never changes an item itself. Figures over the whole queue are
// recomputed once per turn of the event loop, however many rows changed in it, and while a pass
// runs at most once per `kBusyRefreshMilliseconds`.
class ProcessView : public QWidget {
    Q_OBJECT

public:
    // Switches the window's tab (the screen's two-way binding to the selected tab).
    using TabSetter = std::function<void(ActiveTab)>;

    // While a pass runs, the header and the panels follow its counts and file name at most this
    // often: files are saved faster than anyone reads their names, and each refresh counts the
    // whole queue, lays the header out again and repaints it. A pass starting, ending, pausing
    // or stopping shows at once.
    static constexpr int kBusyRefreshMilliseconds = 100;

    ProcessView(TesmoraManager &manager, AppSettings &settings, TabSetter setActiveTab, QWidget *parent = nullptr);

    // Runs the batch analysis over everything not yet analysed or saved; returns at once.
    void startAnalysisQueue();
    // Runs the write pass; returns at once.
    void startWritingQueue();
    // The save buttons' action: asks first when the originals are to be overwritten.
    void saveMetadata();
    // The open chooser for images and folders together.
    void selectFiles();
    // The elapsed-time timer's tick: the time since the running pass started.
    void updateElapsedTime();

    double elapsedTime() const { return m_elapsedTime; }
    bool isDraggingOver() const;
    QTimer *elapsedTimer() const { return m_elapsedTimer; }

    QLabel *titleLabel() const { return m_title; }
    QWidget *statusBlock() const { return m_statusBlock; }
    QLabel *processingFileLabel() const { return m_processingFile; }
    QLabel *elapsedLabel() const { return m_elapsed; }
    QLabel *progressCountLabel() const { return m_progressCount; }
    QLabel *busyCostLabel() const { return m_busyCost; }
    QWidget *summaryBlock() const { return m_summaryBlock; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *checkResultsButton() const { return m_checkResults; }
    QLabel *estimateLabel() const { return m_estimate; }
    QLabel *actualLabel() const { return m_actual; }
    QLabel *totalLabel() const { return m_total; }
    QLabel *timeLabel() const { return m_time; }
    QWidget *timePart() const { return m_timePart; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *runButton() const { return m_run; }
    ProgressStrip *progressStrip() const { return m_progress; }
    QWidget *idleDivider() const { return m_divider; }
    CertaintyThresholdPanel *certaintyPanel() const { return m_certainty; }
    ProcessingOptionsCard *optionsCard() const { return m_options; }
    QueueDropArea *dropArea() const { return m_dropArea; }
    QueueListView *queueList() const { return m_list; }
    QueueToolbar *queueToolbar() const { return m_toolbar; }

Q_SIGNALS:
    // The rows' and the toolbar's requests, which the screen answers itself: the edit popover of
    // one item (hung from `anchor`), the pin editor of one item, and the batch edit popover of
    // the selected items.
    void editMetadataRequested(const QUuid &id, QWidget *anchor);
    void editLocationRequested(const QUuid &id);
    void batchEditRequested(const QSet<QUuid> &ids, QWidget *anchor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void openEditPopover(const QUuid &id, QWidget *anchor);
    void openPinEditor(const QUuid &id);
    void openBatchEdit(const QSet<QUuid> &ids, QWidget *anchor);
    QWidget *buildHeader();
    QWidget *buildStatusBlock();
    QWidget *buildSummaryBlock();
    QHBoxLayout *buildRunControls();
    // Throttled while a pass runs; on the next turn of the event loop otherwise.
    void scheduleRefresh();
    // On the next turn, whatever ran just before.
    void refreshSoon();
    void refresh();
    void showHeader(const QueueSummary &summary, bool busy);
    void setElapsedFromStart();
    void processingChanged();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    TabSetter m_setActiveTab;
    double m_elapsedTime = 0;
    QTimer *m_refreshTimer;
    // Since the last refresh; invalid when the next one may come at once.
    QElapsedTimer m_sinceRefresh;
    QTimer *m_elapsedTimer;

    QLabel *m_title = nullptr;
    QWidget *m_statusBlock = nullptr;
    ActivitySpinner *m_spinner = nullptr;
    QLabel *m_processingFile = nullptr;
    QLabel *m_elapsed = nullptr;
    QLabel *m_progressCount = nullptr;
    QLabel *m_busyCost = nullptr;
    QWidget *m_summaryBlock = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_checkResults = nullptr;
    QLabel *m_estimate = nullptr;
    QLabel *m_actual = nullptr;
    QLabel *m_total = nullptr;
    QWidget *m_timePart = nullptr;
    QLabel *m_time = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_run = nullptr;
    ProgressStrip *m_progress = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_certaintyHolder = nullptr;
    CertaintyThresholdPanel *m_certainty = nullptr;
    QWidget *m_optionsHolder = nullptr;
    ProcessingOptionsCard *m_options = nullptr;
    QueueDropArea *m_dropArea = nullptr;
    QueueListView *m_list = nullptr;
    QueueToolbar *m_toolbar = nullptr;
};
