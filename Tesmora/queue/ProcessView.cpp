/*
 * Presents the import and processing queue: a header with run controls, panels for settings, and a
 * drop area around the list. The view keeps almost no state of its own; refresh reads the manager
 * and the settings and sets texts, visibility and enabled states from them. Change signals do not
 * refresh directly but go through scheduleRefresh, which spaces them out during a pass, or
 * refreshSoon, which skips the wait. User actions go the other way, as calls on the manager, and
 * their effects come back as signals. Progress and elapsed time have their own paths beside
 * refresh.
 */
#include "Tesmora/queue/ProcessView.h"

#include "Tesmora/engine/ImageImporter.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/platform/Clock.h"
#include "Tesmora/presentation/ActivitySpinner.h"
#include "Tesmora/presentation/DialogPresenter.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/BatchEditPopover.h"
#include "Tesmora/queue/CertaintyThresholdPanel.h"
#include "Tesmora/queue/EditMetadataPopover.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "Tesmora/queue/ProcessingOptionsCard.h"
#include "Tesmora/queue/ProgressStrip.h"
#include "Tesmora/queue/QueueDropArea.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/queue/QueueToolbar.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kElapsedTickMilliseconds = 1000;

// The platform's secondary colour at a further opacity.
QFont costFont()
{
    return Typography::font(10, QFont::DemiBold);
}

// `widget` with the given margins around it.
QWidget *inset(QWidget *widget, int left, int top, int right, int bottom)
{
    // The layout makes the holder the parent of the widget, so hiding or deleting the holder takes
    // the widget and its margins with it.
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(widget);
    return holder;
}

QString number(int value)
{
    return QString::number(value);
}

// Every spelling a camera uses: the chooser's filter is as case-sensitive as the file system.
QStringList imageNameFilters()
{
    QStringList patterns;
    // An extension "jpg" adds both "*.jpg" and "*.JPG" to the patterns.
    for (const QString &extension : ImageImporter::supportedExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    // All patterns go into a single filter entry of the form "Images (*.jpg *.JPG)", so the
    // chooser offers one choice rather than one per extension.
    return { QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')') };
}

} // namespace

// The manager and the settings are held by reference and must outlive the view. All widgets have
// to exist before the closing refresh() call, which touches nearly every one of them.
ProcessView::ProcessView(TesmoraManager &manager, AppSettings &settings, TabSetter setActiveTab, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_setActiveTab(std::move(setActiveTab))
    , m_refreshTimer(new QTimer(this))
    , m_elapsedTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("processView"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(inset(buildHeader(), 24, 24, 24, 16));
    m_progress = new ProgressStrip;
    root->addWidget(m_progress);
    m_divider = Widgets::divider(0.1);
    root->addWidget(m_divider);

    m_certainty = new CertaintyThresholdPanel(m_manager, m_settings);
    // The holder is kept as a member because refresh hides it instead of the panel; hiding the
    // panel alone would leave its 12-pixel margins as an empty strip.
    m_certaintyHolder = inset(m_certainty, 24, 12, 24, 12);
    root->addWidget(m_certaintyHolder);
    m_options = new ProcessingOptionsCard(m_manager, m_settings);
    m_optionsHolder = inset(m_options, 24, 8, 24, 8);
    root->addWidget(m_optionsHolder);
    auto *queuePage = new QWidget;
    auto *queueColumn = new QVBoxLayout(queuePage);
    queueColumn->setContentsMargins(0, 0, 0, 0);
    queueColumn->setSpacing(0);
    m_list = new QueueListView(m_manager, m_settings);
    // The toolbar is built on the list, so the list has to be created first even though the
    // toolbar sits above it in the column.
    m_toolbar = new QueueToolbar(*m_list, m_manager);
    queueColumn->addWidget(m_toolbar);
    queueColumn->addWidget(inset(m_list, 12, 0, 12, 0), 1);
    m_dropArea = new QueueDropArea(queuePage);
    root->addWidget(m_dropArea, 1);

    connect(m_list, &QueueListView::editMetadataRequested, this, &ProcessView::editMetadataRequested);
    connect(m_list, &QueueListView::editLocationRequested, this, &ProcessView::editLocationRequested);
    connect(m_toolbar, &QueueToolbar::batchEditRequested, this, &ProcessView::batchEditRequested);
    // Requests from the list and the toolbar are passed on as this view's own signals, and the
    // view then handles those signals itself. Code outside can thus listen to or emit the same
    // requests, and they end in the same popovers and editor.
    connect(this, &ProcessView::editMetadataRequested, this, &ProcessView::openEditPopover);
    connect(this, &ProcessView::editLocationRequested, this, &ProcessView::openPinEditor);
    connect(this, &ProcessView::batchEditRequested, this, &ProcessView::openBatchEdit);

    m_elapsedTimer->setInterval(kElapsedTickMilliseconds);
    connect(m_elapsedTimer, &QTimer::timeout, this, &ProcessView::updateElapsedTime);

    connect(m_certainty, &CertaintyThresholdPanel::saveRequested, this, &ProcessView::saveMetadata);
    connect(m_dropArea, &QueueDropArea::browseRequested, this, &ProcessView::selectFiles);
    // One drop, one import: the engine walks the folders and filters the files.
    connect(
        m_dropArea, &QueueDropArea::filesDropped, this, [this](const QList<QUrl> &urls) { m_manager.addImages(urls); });
    // The tint over the view is drawn in paintEvent, so a drag that enters or leaves has to ask
    // for a repaint.
    connect(m_dropArea, &QueueDropArea::draggingOverChanged, this, [this] { update(); });

    connect(&m_manager, &TesmoraManager::isProcessingChanged, this, &ProcessView::processingChanged);
    // Progress goes straight to the strip without waiting for a refresh, since setting one value
    // needs no count over the queue.
    connect(&m_manager, &TesmoraManager::currentProgressChanged, this,
        [this] { m_progress->setProgress(m_manager.currentProgress()); });
    // What changes with every file or answer of a pass follows it at the busy rate; the pass's
    // own state changes, and the settings the user changes, show at once.
    m_refreshTimer->setSingleShot(true);
    connect(m_refreshTimer, &QTimer::timeout, this, &ProcessView::refresh);
    // The list holds member pointers of a single type, so a signal with different arguments needs
    // a connect of its own.
    for (auto signal : { &TesmoraManager::imageItemsChanged, &TesmoraManager::currentProcessingFileChanged,
             &TesmoraManager::totalProcessedCountChanged, &TesmoraManager::successfulCountChanged,
             &TesmoraManager::failedCountChanged, &TesmoraManager::sessionSpendChanged,
             &TesmoraManager::batchDurationChanged })
        connect(&m_manager, signal, this, &ProcessView::scheduleRefresh);
    for (auto signal :
        { &TesmoraManager::isPausedChanged, &TesmoraManager::isWritingChanged, &TesmoraManager::isPassActiveChanged })
        connect(&m_manager, signal, this, &ProcessView::refreshSoon);
    // The total spend grows with every answer of a run.
    connect(&m_settings, &AppSettings::cumulativeSpendChanged, this, &ProcessView::scheduleRefresh);
    for (auto signal :
        { &AppSettings::providerChanged, &AppSettings::modelNameChanged, &AppSettings::processingModeChanged })
        connect(&m_settings, signal, this, &ProcessView::refreshSoon);

    // Signals report changes only, so the current values are read once here; otherwise a view
    // created during a pass would stay blank until the next change.
    m_progress->setProgress(m_manager.currentProgress());
    setElapsedFromStart();
    refresh();
}

QWidget *ProcessView::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = Widgets::label(
        QStringLiteral("Import & Queue"), Typography::font(Typography::kTitle, QFont::Bold), Color::white());
    m_title->setObjectName(QStringLiteral("queueTitle"));
    titles->addWidget(m_title);
    // Both blocks sit in the same column, and showHeader shows one at a time: the status while
    // processing, the summary otherwise.
    titles->addWidget(buildStatusBlock());
    titles->addWidget(buildSummaryBlock());
    row->addLayout(titles, 1);
    row->addLayout(buildRunControls());
    return header;
}

QWidget *ProcessView::buildStatusBlock()
{
    m_statusBlock = new QWidget;
    auto *row = new QHBoxLayout(m_statusBlock);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_spinner = new ActivitySpinner(16);
    row->addWidget(m_spinner);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *fileLine = new QHBoxLayout;
    fileLine->setSpacing(6);
    m_processingFile = Widgets::label({}, Typography::font(Typography::kSubheadline), Color::secondary());
    m_processingFile->setObjectName(QStringLiteral("processingFile"));
    // A long file name is cut rather than pushing the run controls away.
    m_processingFile->setMaximumWidth(420);
    fileLine->addWidget(m_processingFile);
    m_elapsed = Widgets::label({}, Typography::font(Typography::kCaption), Color::secondaryAt(0.6));
    m_elapsed->setObjectName(QStringLiteral("elapsedTime"));
    fileLine->addWidget(m_elapsed);
    fileLine->addStretch(1);
    lines->addLayout(fileLine);
    m_progressCount = Widgets::label({}, Typography::font(Typography::kCaption), Color::secondaryAt(0.7));
    m_progressCount->setObjectName(QStringLiteral("progressCount"));
    lines->addWidget(m_progressCount);
    m_busyCost = Widgets::label({}, Typography::font(Typography::kCaption), Color::withOpacity(Color::emerald(), 0.7));
    m_busyCost->setObjectName(QStringLiteral("busyCost"));
    lines->addWidget(m_busyCost);
    row->addLayout(lines, 1);
    return m_statusBlock;
}

QWidget *ProcessView::buildSummaryBlock()
{
    m_summaryBlock = new QWidget;
    auto *lines = new QVBoxLayout(m_summaryBlock);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);

    auto *countLine = new QHBoxLayout;
    countLine->setSpacing(12);
    m_summary = Widgets::label({}, Typography::font(Typography::kSubheadline), Color::secondary());
    m_summary->setObjectName(QStringLiteral("queueSummary"));
    countLine->addWidget(m_summary);
    m_checkResults = new QPushButton(QStringLiteral("Check Results"));
    m_checkResults->setObjectName(QStringLiteral("checkResults"));
    m_checkResults->setIcon(SymbolIcon::icon(QStringLiteral("chart.bar.fill"), Color::cyan()));
    m_checkResults->setIconSize(QSize(11, 11));
    m_checkResults->setFont(Typography::font(11, QFont::Bold));
    m_checkResults->setCursor(Qt::PointingHandCursor);
    m_checkResults->setStyleSheet(QStringLiteral("QPushButton { color: rgb(100, 210, 255); "
                                                 "background-color: rgba(100, 210, 255, 0.15); border: none; "
                                                 "border-radius: 4px; padding: 3px 8px; }"
                                                 "QPushButton:hover { background-color: rgba(100, 210, 255, 0.25); }"));
    countLine->addWidget(m_checkResults);
    countLine->addStretch(1);
    lines->addLayout(countLine);

    auto *costLine = new QHBoxLayout;
    costLine->setSpacing(12);
    m_estimate = Widgets::label({}, costFont(), Color::withOpacity(Color::cyan(), 0.85));
    m_estimate->setObjectName(QStringLiteral("costEstimate"));
    m_actual = Widgets::label({}, costFont(), Color::withOpacity(Color::emerald(), 0.85));
    m_actual->setObjectName(QStringLiteral("costActual"));
    m_total = Widgets::label({}, costFont(), Color::secondaryAt(0.6));
    m_total->setObjectName(QStringLiteral("costTotal"));
    // The clock symbol and the time share this widget so that they appear and disappear together.
    m_timePart = new QWidget;
    auto *timeRow = new QHBoxLayout(m_timePart);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(3);
    timeRow->addWidget(Widgets::symbol(QStringLiteral("clock"), Color::secondaryAt(0.6), 9));
    m_time = Widgets::label({}, costFont(), Color::secondaryAt(0.6));
    m_time->setObjectName(QStringLiteral("batchTime"));
    timeRow->addWidget(m_time);
    // The casts bring the labels and the plain widget to one pointer type, which the braced list
    // needs.
    for (QWidget *part : { static_cast<QWidget *>(m_estimate), static_cast<QWidget *>(m_actual),
             static_cast<QWidget *>(m_total), m_timePart })
        costLine->addWidget(part);
    costLine->addStretch(1);
    lines->addLayout(costLine);

    connect(m_checkResults, &QPushButton::clicked, this, [this] {
        // With an empty setter the button does nothing, so the view also works where there are no
        // tabs to switch.
        if (m_setActiveTab)
            m_setActiveTab(ActiveTab::dashboard);
    });
    return m_summaryBlock;
}

QHBoxLayout *ProcessView::buildRunControls()
{
    auto *controls = new QHBoxLayout;
    controls->setSpacing(10);
    m_pause = Widgets::prominentButton(QStringLiteral("pause.circle.fill"), QStringLiteral("Pause"), Color::orange());
    m_pause->setObjectName(QStringLiteral("pause"));
    m_cancel = Widgets::prominentButton(QStringLiteral("stop.circle.fill"), QStringLiteral("Cancel"), Color::red());
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_add = Widgets::button(QStringLiteral("plus.circle"), QStringLiteral("Add Images"));
    m_add->setObjectName(QStringLiteral("addImages"));
    m_run = Widgets::prominentButton(QStringLiteral("sparkles"), QStringLiteral("Process"), Color::blue());
    m_run->setObjectName(QStringLiteral("run"));
    // The order here is the order on screen. Pause and Cancel belong to a running pass, Add and
    // Run to an idle queue, and showHeader switches between the pairs.
    for (QPushButton *button : { m_pause, m_cancel, m_add, m_run })
        controls->addWidget(button);

    connect(m_pause, &QPushButton::clicked, this, [this] { m_manager.pauseProcessing(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_manager.stopProcessing(); });
    connect(m_add, &QPushButton::clicked, this, &ProcessView::selectFiles);
    connect(m_run, &QPushButton::clicked, this, &ProcessView::startAnalysisQueue);
    return controls;
}

// Serves both Process and Resume: the button changes its text and icon when paused, but its click
// leads here either way.
void ProcessView::startAnalysisQueue()
{
    m_manager.startAnalysis(m_settings);
}

void ProcessView::startWritingQueue()
{
    m_manager.startWriting(m_settings);
}

void ProcessView::saveMetadata()
{
    // Only overwriting needs consent. With the setting off, the write starts at once and no
    // question is asked.
    if (!m_settings.overwriteOriginals()) {
        startWritingQueue();
        return;
    }
    DialogPresenter::Confirmation confirmation;
    confirmation.title = QStringLiteral("Overwrite Original Files?");
    confirmation.message = QStringLiteral(
        "WARNING: Proceeding will replace the source images on your disk with the new date and location metadata. "
        "This action cannot be undone. Make sure you have backups!");
    confirmation.confirmLabel = QStringLiteral("Overwrite Files");
    confirmation.destructive = true;
    // The write is started from the answer, never after this call, so nothing may be added below
    // that assumes it has begun. A refusal leaves the files and the queue as they were.
    DialogPresenter::instance().confirm(this, confirmation, [this](bool confirmed) {
        if (confirmed)
            startWritingQueue();
    });
}

void ProcessView::selectFiles()
{
    DialogPresenter::ChooserRequest request;
    request.title = QStringLiteral("Choose Images or Folders");
    request.kind = DialogPresenter::ChooserKind::filesAndFolders;
    request.multiple = true;
    request.nameFilters = imageNameFilters();
    DialogPresenter::instance().choose(this, request, [this](const QList<QUrl> &urls) {
        // An empty list means that nothing was chosen, and no import is started for it.
        if (!urls.isEmpty())
            m_manager.addImages(urls);
    });
}

void ProcessView::updateElapsedTime()
{
    // Without a running pass or a start time the last text is kept; going on would replace it with
    // zero when there is no start.
    if (!m_manager.isProcessing() || !m_manager.passStartTime())
        return;
    setElapsedFromStart();
}

// From the start of the pass running now, of whatever kind: a single re-analysis keeps the last
// batch's start time, and counting from that would show the time since that batch began.
void ProcessView::setElapsedFromStart()
{
    const auto start = m_manager.passStartTime();
    // The difference is in milliseconds, so 2500 becomes 2.5 seconds. The time is counted from the
    // start on each call rather than added up, so late or lost ticks cause no drift. Without a
    // start it is 0.
    m_elapsedTime = start ? double(start->msecsTo(Clock::instance().currentDateTime())) / 1000.0 : 0;
    m_elapsed->setText(TextFormats::elapsed(m_elapsedTime));
}

void ProcessView::processingChanged()
{
    // A new pass begins at zero, so the time of the one before is not seen until the next update.
    // At the end of a pass the value is left alone.
    if (m_manager.isProcessing()) {
        m_elapsedTime = 0;
        m_elapsed->setText(TextFormats::elapsed(0));
    }
    refreshSoon();
}

void ProcessView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The text is counted afresh whenever the view appears, so it does not open on a value from an
    // earlier moment.
    setElapsedFromStart();
}

bool ProcessView::isDraggingOver() const
{
    return m_dropArea->isDraggingOver();
}

void ProcessView::paintEvent(QPaintEvent *)
{
    // Draws only during a drag; the children paint themselves over this tint.
    if (!isDraggingOver())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Color::withOpacity(Color::cyan(), 0.05));
}

void ProcessView::scheduleRefresh()
{
    // Idle, the delay is 0, but the refresh still runs from the event loop, so several signals
    // sent in a row lead to a single refresh. Busy, it is what remains of the interval: if that
    // were 500 ms with 200 gone since the last refresh, the wait would be 300. Once the interval
    // has passed, the lower bound of 0 keeps the delay from turning negative.
    qint64 delay = 0;
    if (m_manager.isProcessing() && m_sinceRefresh.isValid())
        delay = std::max<qint64>(0, kBusyRefreshMilliseconds - m_sinceRefresh.elapsed());
    // A refresh already due as soon keeps its time, so a steady pass is shown every interval.
    if (m_refreshTimer->isActive() && m_refreshTimer->remainingTime() <= delay)
        return;
    // Starting an active timer replaces its time, so a refresh due in 300 ms is brought forward
    // when a change asks for no delay.
    m_refreshTimer->start(int(delay));
}

void ProcessView::refreshSoon()
{
    // An invalid timer makes scheduleRefresh choose a delay of 0 even during a pass. It stays
    // invalid until refresh starts it again, so changes arriving in between do not bring the wait
    // back.
    m_sinceRefresh.invalidate();
    scheduleRefresh();
}

void ProcessView::refresh()
{
    // A refresh still waiting would only repeat this one. The interval is measured from here, the
    // start of the work, so the time the refresh takes counts towards it.
    m_refreshTimer->stop();
    m_sinceRefresh.start();
    const bool busy = m_manager.isProcessing();
    // Busy, the screen shows the queue's size and nothing else counted over it: the scan of
    // every item waits for the pass to end, and the panels that show its figures are hidden.
    QueueSummary summary;
    // Only the total is filled in, so the other fields are not real counts while busy. Each place
    // that reads them is combined with !busy or sets a widget hidden during a pass; a new use has
    // to keep to that.
    if (busy)
        summary.total = int(m_manager.imageItems().size());
    else
        summary = QueueSummary::of(m_manager.imageItems());
    showHeader(summary, busy);

    // The strip and the divider stand in for each other, so the header is always set off by
    // exactly one of them.
    m_progress->setVisible(busy);
    m_divider->setVisible(!busy);
    m_certaintyHolder->setVisible(!busy && summary.hasAnalyzedItems());
    m_optionsHolder->setVisible(!busy && summary.total > 0);
    m_toolbar->setVisible(!busy && summary.total > 0);
    // Set in both states, since images may join or leave the queue during a pass too.
    m_dropArea->setQueueSize(summary.total);
    // The two panels are hidden now and keep their last figures; the first refresh after the pass
    // gives them a full summary.
    if (busy)
        return;
    // A stopped pass may still be finishing its file: nothing new starts until it has ended.
    m_certainty->showQueue(summary, !m_manager.isPassActive());
    m_options->showQueue(summary);
}

void ProcessView::showHeader(const QueueSummary &summary, bool busy)
{
    m_statusBlock->setVisible(busy);
    m_summaryBlock->setVisible(!busy);
    if (busy)
        m_elapsedTimer->start();
    else
        m_elapsedTimer->stop();

    const double spend = m_manager.sessionSpend();
    m_processingFile->setText(QStringLiteral("Processing: ") + m_manager.currentProcessingFile());
    // With 3 of 10 files done and one of them failed, this reads "3 / 10 files | 2 OK, 1 failed".
    m_progressCount->setText(number(m_manager.totalProcessedCount()) + QStringLiteral(" / ") + number(summary.total)
        + QStringLiteral(" files | ") + number(m_manager.successfulCount()) + QStringLiteral(" OK, ")
        + number(m_manager.failedCount()) + QStringLiteral(" failed"));
    m_busyCost->setText(QStringLiteral("Cost: ") + TextFormats::queueCost(spend));
    // A spend of zero is hidden rather than shown as a cost, here and for the actual and total
    // figures below.
    m_busyCost->setVisible(spend > 0);

    m_summary->setText(number(summary.total) + QStringLiteral(" files in queue | ")
        + number(m_manager.successfulCount()) + QStringLiteral(" completed, ") + number(m_manager.failedCount())
        + QStringLiteral(" failed"));
    // The dashboard is offered only while the queue holds images.
    m_checkResults->setVisible(
        summary.total > 0 && (m_manager.successfulCount() >= 1 || summary.analyzedOrCompleted > 0));
    m_estimate->setVisible(summary.total > 0 && summary.pending > 0);
    // The estimate depends on the number of pending items and on the chosen provider and model,
    // which is why changes to those settings refresh the view at once.
    m_estimate->setText(QStringLiteral("Estimated: ")
        + QueueSummary::estimateText(summary.pending, m_settings.provider(), m_settings.modelName())
        + QStringLiteral(" (") + number(summary.pending) + QStringLiteral(" pending)"));
    m_actual->setVisible(spend > 0);
    m_actual->setText(QStringLiteral("Actual: ") + TextFormats::queueCost(spend));
    const double cumulative = m_settings.cumulativeSpend();
    m_total->setVisible(cumulative > 0);
    m_total->setText(QStringLiteral("Total: ") + TextFormats::queueCost(cumulative));
    const auto duration = m_manager.batchDuration();
    // No duration is not the same as a duration of zero: the first hides the clock and the text,
    // the second is shown.
    m_timePart->setVisible(duration.has_value());
    m_time->setText(duration ? QStringLiteral("Time: ") + TextFormats::duration(*duration) : QString());

    // A write pass ends between files when stopped; paused, the run button would start an
    // analysis instead of finishing the write, so only Cancel is offered.
    m_pause->setVisible(busy && !m_manager.isWriting());
    m_cancel->setVisible(busy);
    m_add->setVisible(!busy);
    m_run->setVisible(!busy);
    // Resume can be seen only when the manager is paused and no longer processing, because the
    // button is hidden while busy.
    const bool paused = m_manager.isPaused();
    m_run->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Process"));
    m_run->setIcon(
        SymbolIcon::icon(paused ? QStringLiteral("play.circle.fill") : QStringLiteral("sparkles"), Qt::white));
    // The button may be visible and yet disabled: either nothing is left to analyze, or a stopped
    // pass has not ended. The change of isPassActive triggers a refresh, which enables it again.
    m_run->setEnabled(summary.toAnalyze > 0 && !m_manager.isPassActive());
}

void ProcessView::openEditPopover(const QUuid &id, QWidget *anchor)
{
    // open may return null, and then there is nothing to connect. The popover's map request leads
    // to the same editor as the list's own location request.
    if (auto *popover = EditMetadataPopover::open(anchor, m_manager, m_settings, id))
        connect(popover, &EditMetadataPopover::openMapRequested, this, &ProcessView::openPinEditor);
}

void ProcessView::openPinEditor(const QUuid &id)
{
    auto *sheet = InteractiveMapEditorView::open(this, m_manager, m_settings, id);
    if (!sheet)
        return;
    // The sheet is also the context object, so the connection ends with it and the captured
    // pointer is not used after its destruction. Each request creates a new preview anchored to
    // the thumbnail, and so decodes the file again.
    connect(sheet, &InteractiveMapEditorView::previewRequested, sheet,
        [sheet](const QUrl &fileURL) { (new ImagePreviewPopover(fileURL, sheet->thumbnailView()))->popup(); });
}

void ProcessView::openBatchEdit(const QSet<QUuid> &ids, QWidget *anchor)
{
    // The whole selection goes into one popover, which works on the manager directly; unlike the
    // single edit, it has no signal connected back to this view.
    BatchEditPopover::open(anchor, m_manager, m_settings, ids);
}
