#pragma once

#include "Tesmora/engine/AnalysisUpdate.h"
#include "Tesmora/engine/EngineServices.h"
#include "Tesmora/engine/SerialHandoff.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QCollator>
#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class AppSettings;
struct ManualEdit;
class WritePass;

// The processing engine of one window. It owns the queue; views read copies of its state and
// change it only through its operations. All state lives on the GUI thread; file reading and
// look-ups run on the engine's own pools and come back as queued calls. Operations addressed
// by an id do nothing when no queued item has it. The engine keeps no settings: operations
// that need them receive them.
class TesmoraManager : public QObject {
    Q_OBJECT

public:
    explicit TesmoraManager(QObject *parent = nullptr);
    explicit TesmoraManager(EngineServices services, QObject *parent = nullptr);
    ~TesmoraManager() override;

    // --- Published state; each has a change signal, sent on every assignment.
    const QList<ImageItem> &imageItems() const { return m_imageItems; }
    bool isProcessing() const { return m_isProcessing; }
    bool isPaused() const { return m_isPaused; }
    double currentProgress() const { return m_currentProgress; }
    const QString &currentProcessingFile() const { return m_currentProcessingFile; }
    int totalProcessedCount() const { return m_totalProcessedCount; }
    int successfulCount() const { return m_successfulCount; }
    int failedCount() const { return m_failedCount; }
    double sessionSpend() const { return m_sessionSpend; }
    std::optional<double> batchDuration() const { return m_batchDuration; }
    std::optional<QDateTime> batchStartTime() const { return m_batchStartTime; }
    // When the latest pass of any kind began: a batch run, a write pass or a single re-analysis,
    // which keeps the batch's own start and duration. The queue screen's elapsed time counts
    // from it. Nothing before the first pass.
    std::optional<QDateTime> passStartTime() const { return m_passStartTime; }
    // True from an `addImages` call until every file it found has been read and published.
    bool isImporting() const { return m_isImporting; }
    // True while a write pass is active, from `startWriting` until its last file is done. A
    // paused write cannot be resumed (the next run analyses), so screens offer only Cancel then.
    bool isWriting() const { return m_isWriting; }

    // --- Import
    // Queues the image files among `urls` (folders walked recursively), skipping files already
    // queued. Returns at once: the files are read off the GUI thread and the queue is published
    // once per call, sorted by file name. Place names of stored positions follow later.
    void addImages(const QList<QUrl> &urls);

    // --- Queue control and per-item switches
    void removeImage(const QUuid &id);
    void clearAll();
    void stopProcessing();
    void pauseProcessing();
    void updateCheckboxes(int threshold);
    void toggleSaveDate(const QUuid &id);
    void toggleSaveLocation(const QUuid &id);
    // Neither save nor delete the date (the location) any more: only that half's two switches
    // change, so the output keeps the source file's own tags for it. Values, certainties,
    // explanations and the other half stay as they are.
    void restoreDate(const QUuid &id);
    void restoreLocation(const QUuid &id);
    void updateItemHint(const QUuid &id, const QString &hint);
    void clearItemCache(const QUuid &id);

    // --- Forward-filling of missing dates and positions
    void applyDateExtrapolation(std::optional<int> threshold);
    void clearDateExtrapolation();
    void applyLocationExtrapolation(std::optional<int> threshold);
    void clearLocationExtrapolation();

    // --- Passes: analysis runs, single re-analyses and write passes
    // One pass at a time: a new one is refused until the previous one has fully ended, its
    // winding-down workers included (a stopped run's workers may still be waiting for answers).
    bool isPassActive() const { return m_passActive; }

    // --- Write pass and manual edits
    // Writes every analysed item into its output file, one file at a time in queue order, on
    // the engine's writer thread; returns at once. Refused while any pass is active. Stopping
    // finishes the file being written; the pass has ended when `isPassActive` turns false.
    void startWriting(AppSettings &settings);
    // The user's own date and position for one item: every argument replaces its field. Only
    // the halves `covers` names are edited; the other half stays as it is (a screen showing
    // only one half has nothing to say about the other).
    void updateItemMetadata(const QUuid &id, const std::optional<QDateTime> &date, bool saveDate, bool removeDate,
        const std::optional<QString> &place, bool saveLocation, bool removeLocation, std::optional<double> latitude,
        std::optional<double> longitude, const std::optional<QString> &geocodedPlace,
        ProcessingMode covers = ProcessingMode::both);
    // The same for several items: a half changes only when its save or remove switch is set.
    void batchUpdateMetadata(const QSet<QUuid> &ids, const std::optional<QDateTime> &date, bool saveDate,
        bool removeDate, std::optional<double> latitude, std::optional<double> longitude, bool saveLocation,
        bool removeLocation);
    // --- Analysis runs and single re-analyses
    // Analyses every item that is neither analysed nor completed, at most
    // `maxConcurrentRequests` at a time. Returns at once; the run has ended when
    // `isPassActive()` turns false. Refused while any pass is active.
    void startAnalysis(AppSettings &settings);
    // Drops the item's cached result and analyses it alone; ends like a run.
    void reprocessSingleItem(const QUuid &id, AppSettings &settings);

    // The position of the item with `id`, or -1; lists reading the queue's items find rows with it.
    qsizetype indexOf(const QUuid &id) const;

Q_SIGNALS:
    // The whole queue changed in some way; sent after each operation, after the row-level
    // signals below that say precisely what changed.
    void imageItemsChanged();
    // Row-level changes, for lists that follow the queue row by row. Positions are ascending:
    // inserted ones index the queue after the insertion, removed ones the queue before it.
    // `itemsAboutToBeRemoved` comes while the items are still in the queue, so that a list
    // reading the queue's own items can let its views see them go.
    void itemsInserted(const QList<qsizetype> &positions);
    void itemsAboutToBeRemoved(const QList<qsizetype> &positions);
    void itemsRemoved(const QList<qsizetype> &positions);
    void itemChanged(qsizetype position, const QUuid &id);
    // Everything may have changed: the queue was replaced or cleared. `queueAboutToReset` comes
    // while the old queue is still in place.
    void queueAboutToReset();
    void queueReset();
    void isProcessingChanged();
    void isPausedChanged();
    void currentProgressChanged();
    void currentProcessingFileChanged();
    void totalProcessedCountChanged();
    void successfulCountChanged();
    void failedCountChanged();
    void sessionSpendChanged();
    void batchDurationChanged();
    void batchStartTimeChanged();
    void passStartTimeChanged();
    void isImportingChanged();
    void isPassActiveChanged();
    void isWritingChanged();

protected:
    // Assignments of the published state, each announced.
    void setImageItems(QList<ImageItem> items);
    void setIsProcessing(bool value);
    void setIsPaused(bool value);
    void setCurrentProgress(double value);
    void setCurrentProcessingFile(const QString &value);
    void setTotalProcessedCount(int value);
    void setSuccessfulCount(int value);
    void setFailedCount(int value);
    void setSessionSpend(double value);
    void setBatchDuration(std::optional<double> value);
    void setBatchStartTime(std::optional<QDateTime> value);
    void setPassStartTime(std::optional<QDateTime> value);

    // For the analysis work: `index` is a position found in the same GUI-thread step.
    void updateItemStatus(qsizetype index, ProcessStatus status, const std::optional<QString> &fileName = {},
        const std::optional<QString> &place = {});
    void updateSpend(AppSettings &settings, double cost);

    // The generation of the new pass, or nothing while another pass is active; a pass begun
    // takes the clock's time as its `passStartTime`. Results that arrive carry their pass's
    // generation; `isCurrentPass` tells whether they may be applied.
    std::optional<quint64> beginPass();
    void endPass(quint64 generation);
    bool isCurrentPass(quint64 generation) const { return m_passActive && generation == m_passGeneration; }

    // So that a test can keep the writer's thread busy before a pass's first file.
    QThreadPool &writerPoolForTesting() { return m_writePool; }

    // --- Analysis runs and single re-analyses
    using AnalysisUpdate = ::AnalysisUpdate;
    // Writes the update into the item with `id`, wherever it now stands, and counts it; an
    // item no longer queued is left alone and nothing is counted.
    void applyUpdate(
        const QUuid &id, const AnalysisUpdate &update, ProcessingMode processingMode, int certaintyThreshold);

private:
    struct PendingLookup {
        QUuid id;
        double latitude;
        double longitude;
    };

    void setIsImporting(bool value);
    void setIsWriting(bool value);
    template <typename Change> void changeItem(const QUuid &id, Change &&change);
    // Announce rows changed in place, then the whole queue.
    void itemDidChange(qsizetype index);
    void itemsDidChange(const QList<qsizetype> &indexes);
    void structureChanged() { m_indexById.clear(); }
    // Makes the item's place and date texts share the buffer of an equal text already queued:
    // an archive names a few hundred places and dates across many thousand items.
    void shareTexts(ImageItem &item);
    void startNextImport();
    void publishImport(QList<ImageItem> newItems);
    void startPlaceLookups(QList<PendingLookup> lookups);
    void applyLookedUpPlace(const PendingLookup &lookup, const std::optional<QString> &name);

    QList<ImageItem> m_imageItems;
    // Position of each id, built on the first look-up after the queue's order changed, so that
    // the per-row updates of a run cost the same in a queue of any size.
    mutable QHash<QUuid, qsizetype> m_indexById;
    // The distinct place and date texts given to items since the queue was last replaced.
    QSet<QString> m_sharedTexts;
    bool m_isProcessing = false;
    bool m_isPaused = false;
    double m_currentProgress = 0;
    QString m_currentProcessingFile;
    int m_totalProcessedCount = 0;
    int m_successfulCount = 0;
    int m_failedCount = 0;
    // What each item added to the counters since they were reset (true: a success), so that a
    // re-analysis replaces its image's count instead of adding a second one.
    QHash<QUuid, bool> m_countedResults;
    double m_sessionSpend = 0;
    std::optional<double> m_batchDuration;
    std::optional<QDateTime> m_batchStartTime;
    std::optional<QDateTime> m_passStartTime;
    bool m_isImporting = false;
    bool m_isWriting = false;
    bool m_passActive = false;
    quint64 m_passGeneration = 0;

    EngineServices m_services;
    QCollator m_fileNameCollator;
    // Imports run one at a time, in call order, so each sees the queue its predecessors left.
    QQueue<QList<QUrl>> m_pendingImports;
    bool m_importInFlight = false;
    // Raised by `clearAll()`: an import begun before it publishes nothing.
    quint64 m_importGeneration = 0;
    quint64 m_inFlightGeneration = 0;
    QFutureWatcher<QList<ImageItem>> m_importWatcher;
    std::stop_source m_stop;
    QThreadPool m_fileReadPool;
    QThreadPool m_importPool;
    QThreadPool m_lookupPool;

    // --- Analysis runs and single re-analyses
    struct AnalysisRun;
    bool startNextWorker();
    void startWorker(const QUuid &id, qsizetype index);
    void workerFinished(quint64 generation, const QUuid &id, const AnalysisUpdate &update);
    void finishRun();
    void finishReprocess();
    // Adds one result of the item to the counters, or takes its earlier one back out.
    void countResult(const QUuid &id, bool success);
    void uncountResult(const QUuid &id);
    void resetCounters();
    // The run, or nothing between runs; lives on the GUI thread.
    std::unique_ptr<AnalysisRun> m_run;
    // `isProcessing` as workers read it: they must never wait for the GUI thread.
    std::atomic<bool> m_isProcessingMirror { false };
    QThreadPool m_analysisPool;

    // --- Write pass and manual edits
    // Hands the pass's next files still queued to the writer until it holds `WritePass::writerLead`
    // of them, so that it goes on from file to file while the GUI thread takes in the results
    // before. Nothing is handed over once the pass is done or stopped.
    void fillWriter();
    bool handOverNextItem();
    // Takes back files handed to the writer that it has not begun, on a change to an item or to
    // what the pass reads for it: the changed item's file and those after it, if the writer has
    // not begun it; every one not begun when `changed` is null. Each is copied again when its
    // turn comes, or skipped if it has left the queue.
    void withdrawFollowingWrite(const QUuid *changed);
    void announceWrite(const QUuid &id, qsizetype position);
    struct WriteResult {
        quint64 generation;
        ImageItem written;
        Outcome<QUrl> outcome;
    };
    void takeWriteResults();
    void postTakeWriteResults();
    void applyWriteResult(quint64 generation, const ImageItem &written, const Outcome<QUrl> &outcome);
    void finishWriting();
    void storeManualEdit(const ImageItem &item, const ManualEdit &edit, const std::optional<QString> &place);

    std::unique_ptr<WritePass> m_writePass;
    // The processing mode read for each file: a change takes back the files handed over ahead.
    QMetaObject::Connection m_writeModeWatch;
    // Results the writer has told and the GUI thread not yet taken in, in the files' order, and
    // whether a call to take them in is on its way.
    std::mutex m_writeResultsMutex;
    QList<WriteResult> m_writeResults;
    bool m_writeResultsPosted = false;
    bool m_takingWriteResults = false;
    // Takes them in while the writer holds a batch back, so that the screen is never long behind
    // it, also when one file takes long.
    QTimer m_writeResultsTimer;
    // Frees what an ended pass leaves, off the GUI and writer threads.
    QThreadPool m_releasePool;
    // The pass's files, handed to the writer's thread ahead of the one it writes.
    SerialHandoff m_writer { m_writePool, std::chrono::microseconds(200) };
    // One thread: files are written one at a time. Declared last, so it is the first member to
    // go and waits for a file still being written while the rest of the engine is intact.
    QThreadPool m_writePool;
};
