#include "Tesmora/engine/TesmoraManager.h"

#include "Tesmora/engine/AnalysisWorker.h"
#include "Tesmora/engine/ForwardFill.h"
#include "Tesmora/engine/ImageImporter.h"
#include "Tesmora/engine/ManualEdit.h"
#include "Tesmora/engine/WritePass.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/Clock.h"
#include "Tesmora/platform/Log.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>

TesmoraManager::TesmoraManager(QObject *parent)
    : TesmoraManager(EngineServices::production(), parent)
{
}

TesmoraManager::TesmoraManager(EngineServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_fileNameCollator(ImageImporter::fileNameCollator())
{
    m_importPool.setMaxThreadCount(1);
    // Each import's look-ups run one after another; a few imports may look up side by side.
    m_lookupPool.setMaxThreadCount(4);
    // Taken, not copied: a copy shared with the future would be copied whole on the first write.
    connect(&m_importWatcher, &QFutureWatcherBase::finished, this,
        [this] { publishImport(m_importWatcher.future().takeResult()); });
    m_writePool.setMaxThreadCount(1);
    m_releasePool.setMaxThreadCount(1);
    m_writeResultsTimer.setInterval(10);
    connect(&m_writeResultsTimer, &QTimer::timeout, this, &TesmoraManager::takeWriteResults);
}

TesmoraManager::~TesmoraManager()
{
    // Workers post back to this object; they must all have ended before its state goes. The
    // writer finishes the file it has begun, not those handed over that it has not.
    withdrawFollowingWrite(nullptr);
    m_stop.request_stop();
    m_importPool.waitForDone();
    m_fileReadPool.waitForDone();
    m_lookupPool.waitForDone();
    m_analysisPool.waitForDone();
}

// --- Published state

void TesmoraManager::setImageItems(QList<ImageItem> items)
{
    withdrawFollowingWrite(nullptr);
    Q_EMIT queueAboutToReset();
    m_imageItems = std::move(items);
    m_sharedTexts.clear();
    for (ImageItem &item : m_imageItems)
        shareTexts(item);
    structureChanged();
    Q_EMIT queueReset();
    Q_EMIT imageItemsChanged();
}

void TesmoraManager::setIsProcessing(bool value)
{
    m_isProcessing = value;
    m_isProcessingMirror.store(value);
    // A write pass stops between files: those handed over to follow are not begun.
    if (!value)
        withdrawFollowingWrite(nullptr);
    Q_EMIT isProcessingChanged();
}

void TesmoraManager::setIsPaused(bool value)
{
    m_isPaused = value;
    Q_EMIT isPausedChanged();
}

void TesmoraManager::setCurrentProgress(double value)
{
    m_currentProgress = value;
    Q_EMIT currentProgressChanged();
}

void TesmoraManager::setCurrentProcessingFile(const QString &value)
{
    m_currentProcessingFile = value;
    Q_EMIT currentProcessingFileChanged();
}

void TesmoraManager::setTotalProcessedCount(int value)
{
    m_totalProcessedCount = value;
    Q_EMIT totalProcessedCountChanged();
}

void TesmoraManager::setSuccessfulCount(int value)
{
    m_successfulCount = value;
    Q_EMIT successfulCountChanged();
}

void TesmoraManager::setFailedCount(int value)
{
    m_failedCount = value;
    Q_EMIT failedCountChanged();
}

void TesmoraManager::setSessionSpend(double value)
{
    m_sessionSpend = value;
    Q_EMIT sessionSpendChanged();
}

void TesmoraManager::setBatchDuration(std::optional<double> value)
{
    m_batchDuration = value;
    Q_EMIT batchDurationChanged();
}

void TesmoraManager::setBatchStartTime(std::optional<QDateTime> value)
{
    m_batchStartTime = std::move(value);
    Q_EMIT batchStartTimeChanged();
}

void TesmoraManager::setPassStartTime(std::optional<QDateTime> value)
{
    m_passStartTime = std::move(value);
    Q_EMIT passStartTimeChanged();
}

void TesmoraManager::setIsImporting(bool value)
{
    m_isImporting = value;
    Q_EMIT isImportingChanged();
}

void TesmoraManager::setIsWriting(bool value)
{
    m_isWriting = value;
    Q_EMIT isWritingChanged();
}

qsizetype TesmoraManager::indexOf(const QUuid &id) const
{
    if (m_indexById.isEmpty() && !m_imageItems.isEmpty()) {
        m_indexById.reserve(m_imageItems.size());
        for (qsizetype i = 0; i < m_imageItems.size(); ++i)
            m_indexById.insert(m_imageItems[i].id(), i);
    }
    return m_indexById.value(id, -1);
}

void TesmoraManager::itemDidChange(qsizetype index)
{
    const QUuid id = m_imageItems[index].id();
    withdrawFollowingWrite(&id);
    Q_EMIT itemChanged(index, id);
    Q_EMIT imageItemsChanged();
}

void TesmoraManager::itemsDidChange(const QList<qsizetype> &indexes)
{
    if (indexes.isEmpty())
        return;
    // Taken first: a receiver may change the queue before the last row is announced.
    QList<QUuid> ids;
    ids.reserve(indexes.size());
    for (const qsizetype index : indexes)
        ids.append(m_imageItems[index].id());
    if (m_writePass && !m_writePass->handed().isEmpty()) {
        for (const QUuid &id : std::as_const(ids))
            withdrawFollowingWrite(&id);
    }
    for (qsizetype k = 0; k < indexes.size(); ++k)
        Q_EMIT itemChanged(indexes[k], ids[k]);
    Q_EMIT imageItemsChanged();
}

void TesmoraManager::shareTexts(ImageItem &item)
{
    for (std::optional<QString> *text : { &item.detectedPlace, &item.geocodedPlace, &item.detectedDateString }) {
        if (!*text || (*text)->isEmpty())
            continue;
        const auto found = m_sharedTexts.constFind(**text);
        if (found == m_sharedTexts.cend())
            m_sharedTexts.insert(**text);
        else if (!found->isSharedWith(**text))
            **text = *found;
    }
}

template <typename Change> void TesmoraManager::changeItem(const QUuid &id, Change &&change)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    change(m_imageItems[index]);
    itemDidChange(index);
}

// --- Import

void TesmoraManager::addImages(const QList<QUrl> &urls)
{
    m_pendingImports.enqueue(urls);
    if (!m_isImporting)
        setIsImporting(true);
    if (!m_importInFlight)
        startNextImport();
}

void TesmoraManager::startNextImport()
{
    const QList<QUrl> urls = m_pendingImports.dequeue();
    // Hashing the queue's URLs into a set is work per queued item: it is done by the import's
    // thread, from a list of shared copies taken here.
    QList<QUrl> queuedUrls;
    queuedUrls.reserve(m_imageItems.size());
    for (const ImageItem &item : m_imageItems)
        queuedUrls.append(item.fileURL());

    m_importInFlight = true;
    m_inFlightGeneration = m_importGeneration;
    m_importWatcher.setFuture(QtConcurrent::run(&m_importPool,
        [urls, queuedUrls = std::move(queuedUrls), services = m_services, pool = &m_fileReadPool,
            stop = m_stop.get_token()] {
            const QSet<QUrl> queued(queuedUrls.cbegin(), queuedUrls.cend());
            return ImageImporter::importNew(urls, queued, services, pool, stop);
        }));
}

void TesmoraManager::publishImport(QList<ImageItem> newItems)
{
    m_importInFlight = false;
    if (m_inFlightGeneration == m_importGeneration) {
        // The queue is always in file-name order, so merging keeps it sorted; queued items go
        // ahead of new ones with an equal name.
        QList<ImageItem> merged;
        QList<qsizetype> inserted;
        inserted.reserve(newItems.size());
        if (m_imageItems.isEmpty()) {
            for (qsizetype i = 0; i < newItems.size(); ++i)
                inserted.append(i);
            merged = std::move(newItems);
        } else {
            merged.reserve(m_imageItems.size() + newItems.size());
            auto queued = m_imageItems.begin();
            for (ImageItem &item : newItems) {
                while (queued != m_imageItems.end()
                    && m_fileNameCollator.compare(item.fileName(), queued->fileName()) >= 0)
                    merged.append(std::move(*queued++));
                inserted.append(merged.size());
                merged.append(std::move(item));
            }
            std::move(queued, m_imageItems.end(), std::back_inserter(merged));
        }
        QList<PendingLookup> lookups;
        for (const qsizetype position : std::as_const(inserted)) {
            const ImageItem &item = merged[position];
            if (item.hasExistingCoordinates())
                lookups.append({ item.id(), *item.existingLatitude, *item.existingLongitude });
        }
        m_imageItems = std::move(merged);
        structureChanged();
        // Published once per call, also when it found nothing new.
        if (!inserted.isEmpty())
            Q_EMIT itemsInserted(inserted);
        Q_EMIT imageItemsChanged();
        if (!lookups.isEmpty())
            startPlaceLookups(std::move(lookups));
    }
    if (!m_pendingImports.isEmpty())
        startNextImport();
    else
        setIsImporting(false);
}

void TesmoraManager::startPlaceLookups(QList<PendingLookup> lookups)
{
    m_lookupPool.start(
        [this, lookups = std::move(lookups), reverse = m_services.reverseGeocode, stop = m_stop.get_token()] {
            for (const PendingLookup &lookup : lookups) {
                if (stop.stop_requested())
                    return;
                const auto place = reverse(lookup.latitude, lookup.longitude, stop);
                if (!place)
                    continue;
                QMetaObject::invokeMethod(
                    this, [this, lookup, name = place->resolvedName] { applyLookedUpPlace(lookup, name); },
                    Qt::QueuedConnection);
            }
        });
}

void TesmoraManager::applyLookedUpPlace(const PendingLookup &lookup, const std::optional<QString> &name)
{
    const qsizetype index = indexOf(lookup.id);
    if (index < 0)
        return;
    ImageItem &item = m_imageItems[index];
    // Look-ups are slow and may answer long after the import. Once the item was given a place
    // name or another position (analysed, pinned, filled), the answer is stale and dropped.
    if (item.geocodedPlace)
        return;
    if ((item.latitude || item.longitude) && (item.latitude != lookup.latitude || item.longitude != lookup.longitude))
        return;
    item.geocodedPlace = name;
    shareTexts(item);
    itemDidChange(index);
}

// --- Queue control and per-item switches

void TesmoraManager::removeImage(const QUuid &id)
{
    // Without the index a pass over the ids finds the row: building the index (an allocation per
    // item) would cost a large queue more than the removal itself, which moves the later items.
    const auto byPass = [this, &id] {
        const auto it = std::find_if(m_imageItems.cbegin(), m_imageItems.cend(),
            [&id](const ImageItem &item) { return item.id() == id; });
        return it == m_imageItems.cend() ? qsizetype(-1) : qsizetype(it - m_imageItems.cbegin());
    };
    const qsizetype index = m_indexById.isEmpty() ? byPass() : indexOf(id);
    if (index >= 0) {
        Q_EMIT itemsAboutToBeRemoved({ index });
        m_imageItems.removeAt(index);
        // The index is kept: only the positions after the removed one move, by one each, which
        // is a pass over the index instead of building it again on the next look-up.
        if (!m_indexById.isEmpty()) {
            m_indexById.remove(id);
            for (auto it = m_indexById.begin(); it != m_indexById.end(); ++it) {
                if (*it > index)
                    --*it;
            }
        }
        withdrawFollowingWrite(&id);
        Q_EMIT itemsRemoved({ index });
        Q_EMIT imageItemsChanged();
    }
    if (m_imageItems.isEmpty())
        setIsPaused(false);
}

void TesmoraManager::clearAll()
{
    // A drop still being read belongs to the queue being cleared.
    ++m_importGeneration;
    m_pendingImports.clear();
    setImageItems({});
    setCurrentProgress(0);
    setCurrentProcessingFile(QString());
    resetCounters();
    setIsPaused(false);
}

std::optional<quint64> TesmoraManager::beginPass()
{
    if (m_passActive)
        return std::nullopt;
    m_passActive = true;
    ++m_passGeneration;
    setPassStartTime(Clock::instance().currentDateTime());
    Q_EMIT isPassActiveChanged();
    return m_passGeneration;
}

void TesmoraManager::endPass(quint64 generation)
{
    if (!isCurrentPass(generation))
        return;
    m_passActive = false;
    Q_EMIT isPassActiveChanged();
}

void TesmoraManager::stopProcessing()
{
    setIsProcessing(false);
    setIsPaused(false);
}

void TesmoraManager::pauseProcessing()
{
    setIsPaused(true);
    setIsProcessing(false);
}

void TesmoraManager::updateCheckboxes(int threshold)
{
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < m_imageItems.size(); ++i) {
        ImageItem &item = m_imageItems[i];
        // Completed items keep the switches they were written with.
        if (item.status != ProcessStatus::analyzed)
            continue;
        const bool saveDate = item.saveDate;
        const bool saveLocation = item.saveLocation;
        if (item.dateCertainty)
            item.saveDate = item.detectedDate.has_value() && *item.dateCertainty >= threshold;
        if (item.locationCertainty)
            item.saveLocation = item.latitude.has_value() && *item.locationCertainty >= threshold;
        if (item.saveDate != saveDate || item.saveLocation != saveLocation)
            changed.append(i);
    }
    itemsDidChange(changed);
}

void TesmoraManager::toggleSaveDate(const QUuid &id)
{
    changeItem(id, [](ImageItem &item) {
        item.saveDate = !item.saveDate;
        // So that the next write pass writes the file again.
        if (item.status == ProcessStatus::completed)
            item.status = ProcessStatus::analyzed;
    });
}

void TesmoraManager::toggleSaveLocation(const QUuid &id)
{
    changeItem(id, [](ImageItem &item) {
        item.saveLocation = !item.saveLocation;
        if (item.status == ProcessStatus::completed)
            item.status = ProcessStatus::analyzed;
    });
}

void TesmoraManager::restoreDate(const QUuid &id)
{
    changeItem(id, [](ImageItem &item) {
        item.saveDate = false;
        item.removeDate = false;
        if (item.status == ProcessStatus::completed)
            item.status = ProcessStatus::analyzed;
    });
}

void TesmoraManager::restoreLocation(const QUuid &id)
{
    changeItem(id, [](ImageItem &item) {
        item.saveLocation = false;
        item.removeLocation = false;
        if (item.status == ProcessStatus::completed)
            item.status = ProcessStatus::analyzed;
    });
}

void TesmoraManager::updateItemHint(const QUuid &id, const QString &hint)
{
    changeItem(id, [&hint](ImageItem &item) { item.hint = hint; });
}

void TesmoraManager::clearItemCache(const QUuid &id)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || m_imageItems[index].cacheHash.isEmpty())
        return;
    m_services.invalidateCache(m_imageItems[index].cacheHash);
}

void TesmoraManager::updateItemStatus(
    qsizetype index, ProcessStatus status, const std::optional<QString> &fileName, const std::optional<QString> &place)
{
    if (fileName)
        setCurrentProcessingFile(*fileName);
    if (index < 0 || index >= m_imageItems.size())
        return;
    ImageItem &item = m_imageItems[index];
    item.status = status;
    if (place)
        item.detectedPlace = place;
    itemDidChange(index);
}

void TesmoraManager::updateSpend(AppSettings &settings, double cost)
{
    settings.setCumulativeSpend(settings.cumulativeSpend() + cost);
    setSessionSpend(m_sessionSpend + cost);
}

// --- Forward-filling

void TesmoraManager::applyDateExtrapolation(std::optional<int> threshold)
{
    itemsDidChange(ForwardFill::applyDates(m_imageItems, threshold));
}

void TesmoraManager::clearDateExtrapolation()
{
    itemsDidChange(ForwardFill::clearDates(m_imageItems));
}

void TesmoraManager::applyLocationExtrapolation(std::optional<int> threshold)
{
    itemsDidChange(ForwardFill::applyLocations(m_imageItems, threshold));
}

void TesmoraManager::clearLocationExtrapolation()
{
    itemsDidChange(ForwardFill::clearLocations(m_imageItems));
}

// --- Write pass and manual edits

void TesmoraManager::startWriting(AppSettings &settings)
{
    // A stopped pass still finishing its file, or a run's workers winding down, refuse it too.
    if (m_isProcessing)
        return;
    const std::optional<quint64> generation = beginPass();
    if (!generation)
        return;

    setIsWriting(true);
    setIsProcessing(true);
    resetCounters();
    setCurrentProgress(0);
    setBatchDuration(std::nullopt);
    setBatchStartTime(m_passStartTime);

    QList<QUuid> ids;
    QList<OutputDestinations::Owner> owners;
    owners.reserve(m_imageItems.size());
    // The pass looks each file up by id: a look-up not built yet is built in the same walk over
    // the queue, which at an archive's size is the pass's start's largest cost.
    const bool indexing = m_indexById.isEmpty();
    if (indexing)
        m_indexById.reserve(m_imageItems.size());
    for (qsizetype i = 0; i < m_imageItems.size(); ++i) {
        const ImageItem &item = m_imageItems[i];
        if (indexing)
            m_indexById.insert(item.id(), i);
        if (item.status == ProcessStatus::analyzed)
            ids.append(item.id());
        owners.append({ item.id(), item.fileURL(), item.outputURL });
    }
    const WritePass::Output output { settings.overwriteOriginals(), settings.outputFolder(),
        settings.filenamePattern() };
    m_writePass = std::make_unique<WritePass>(*generation, std::move(ids), output, &settings, std::move(owners));
    m_writeModeWatch = connect(&settings, &AppSettings::processingModeChanged, this,
        [this] { withdrawFollowingWrite(nullptr); });
    m_writeResultsTimer.start();
    fillWriter();
    if (m_writePass->handed().isEmpty())
        finishWriting();
    else
        announceWrite(m_writePass->handed().first().id, m_writePass->handed().first().position);
}

void TesmoraManager::fillWriter()
{
    while (m_writePass->handed().size() < WritePass::writerLead && handOverNextItem()) {
    }
}

bool TesmoraManager::handOverNextItem()
{
    WritePass &pass = *m_writePass;
    for (; !pass.isDone(); pass.advance()) {
        // Stop and Pause end the pass between files.
        if (!m_isProcessing)
            break;
        const qsizetype index = indexOf(pass.ids().at(pass.next()));
        // Removed from the queue since the pass began: nothing to write, nothing counted.
        if (index < 0)
            continue;

        // The writer and the result use the copy's values only, never its status.
        m_writer.run([this, copy = m_imageItems[index], output = pass.output(), mode = pass.processingMode(),
                         destinations = pass.destinations(), generation = pass.generation()]() mutable {
            Outcome<QUrl> outcome = WritePass::writeSingleItem(copy, output, mode, *destinations);
            bool post = false;
            {
                std::lock_guard lock(m_writeResultsMutex);
                m_writeResults.append({ generation, std::move(copy), std::move(outcome) });
                // Told a batch at a time while more files follow: waking the GUI thread for
                // every file cost the writer's thread about a tenth of each file.
                post = !m_writeResultsPosted
                    && (m_writeResults.size() >= WritePass::resultBatch || !m_writer.hasNext());
                m_writeResultsPosted = m_writeResultsPosted || post;
            }
            if (post)
                QMetaObject::invokeMethod(this, [this] { takeWriteResults(); }, Qt::QueuedConnection);
        });
        pass.handed().append({ m_imageItems[index].id(), pass.next() });
        pass.advance();
        return true;
    }
    return false;
}

void TesmoraManager::withdrawFollowingWrite(const QUuid *changed)
{
    if (!m_writePass)
        return;
    QList<WritePass::Handed> &handed = m_writePass->handed();
    bool withdrawn = false;
    if (changed) {
        const qsizetype from = m_writePass->handedAt(*changed);
        // A file begun is written with the values it was handed, and its result is applied as
        // that of an item edited, or removed, while its file was written; the change does not
        // touch the files after it.
        if (from < 0 || !m_writer.withdrawLast(std::size_t(handed.size() - from)))
            return;
        m_writePass->rewindTo(handed[from].position);
        handed.resize(from);
        withdrawn = true;
    } else {
        // From the last one back, for the order.
        while (!handed.isEmpty() && m_writer.withdrawLast()) {
            m_writePass->rewindTo(handed.last().position);
            handed.removeLast();
            withdrawn = true;
        }
    }
    // The writer may have gone idle with results it held back for the files that followed; with
    // every file taken back, no result comes to go on from.
    if (withdrawn)
        postTakeWriteResults();
}

void TesmoraManager::postTakeWriteResults()
{
    {
        std::lock_guard lock(m_writeResultsMutex);
        if (m_writeResultsPosted)
            return;
        m_writeResultsPosted = true;
    }
    QMetaObject::invokeMethod(this, [this] { takeWriteResults(); }, Qt::QueuedConnection);
}

void TesmoraManager::takeWriteResults()
{
    // A receiver of a result's signals may run the event loop, and so this call: the results
    // it would take in then wait for this loop, so that each is applied whole and in order.
    if (m_takingWriteResults)
        return;
    const QScopedValueRollback taking(m_takingWriteResults, true);
    for (;;) {
        std::optional<WriteResult> result;
        {
            std::lock_guard lock(m_writeResultsMutex);
            if (m_writeResults.isEmpty()) {
                m_writeResultsPosted = false;
                break;
            }
            result.emplace(m_writeResults.takeFirst());
        }
        applyWriteResult(result->generation, result->written, result->outcome);
    }
    // Every file handed over was taken back before the writer began it: the pass goes on, or
    // ends, from here.
    if (m_writePass && m_writePass->handed().isEmpty()) {
        fillWriter();
        if (m_writePass->handed().isEmpty())
            finishWriting();
        else
            announceWrite(m_writePass->handed().first().id, m_writePass->handed().first().position);
    }
}

void TesmoraManager::announceWrite(const QUuid &id, qsizetype position)
{
    // Looked up again: a receiver of the last result's signals may have changed the queue.
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    ImageItem &item = m_imageItems[index];
    setCurrentProcessingFile(item.fileName());
    item.status = ProcessStatus::writing;
    m_writePass->setShownWriting(id);
    // The status is not what the writer reads: nothing handed over is taken back for it.
    Q_EMIT itemChanged(index, id);
    Q_EMIT imageItemsChanged();
    setCurrentProgress(double(position) / double(m_writePass->ids().size()));
}

void TesmoraManager::applyWriteResult(quint64 generation, const ImageItem &written, const Outcome<QUrl> &outcome)
{
    if (!isCurrentPass(generation) || !m_writePass || m_writePass->generation() != generation)
        return;
    if (!outcome) {
        logLine(QStringLiteral("Error writing file ") + written.fileName() + QStringLiteral(": ")
            + outcome.error().description);
    }
    // Results come back in the order the files were handed over.
    QList<WritePass::Handed> &handed = m_writePass->handed();
    Q_ASSERT(!handed.isEmpty() && handed.first().id == written.id());
    handed.removeFirst();

    // Removed while its file was written: the file stays written, the row and counters are gone.
    const qsizetype index = indexOf(written.id());
    if (index >= 0) {
        ImageItem &item = m_imageItems[index];
        if (outcome) {
            // Edited while its file was written: the file holds the old values, so the item
            // stays for the next pass instead of passing as done.
            item.status = WritePass::writesTheSame(item, written) ? ProcessStatus::completed : ProcessStatus::analyzed;
            item.outputURL = outcome.value();
        } else {
            item.status = ProcessStatus::failed;
            item.errorMessage = outcome.error().description;
        }
    }
    if (index >= 0) {
        itemDidChange(index);
        countResult(written.id(), outcome.ok());
    }
    // Refilled, or ended, only now: a receiver of those signals may have stopped the pass, or
    // taken back files handed over that the writer had not begun, the last one included. The
    // writer holds the files handed ahead meanwhile, so it does not wait for the signals.
    fillWriter();
    if (!handed.isEmpty())
        announceWrite(handed.first().id, handed.first().position);
    else
        finishWriting();
}

void TesmoraManager::finishWriting()
{
    const quint64 generation = m_writePass->generation();
    // Shown `writing` and taken back before the writer began it: not written.
    const qsizetype shown = indexOf(m_writePass->shownWriting());
    if (shown >= 0 && m_imageItems[shown].status == ProcessStatus::writing) {
        m_imageItems[shown].status = ProcessStatus::analyzed;
        itemDidChange(shown);
    }
    if (m_batchStartTime)
        setBatchDuration(m_batchStartTime->msecsTo(Clock::instance().currentDateTime()) / 1000.0);
    setIsProcessing(false);
    setCurrentProgress(1.0);
    setCurrentProcessingFile(QStringLiteral("Done"));
    // The destination table holds two keys for every queued file: it is freed off the GUI
    // thread, which a hundred thousand of them would otherwise keep the screen waiting for, and
    // off the writer's, where the next pass's first file would wait behind it.
    std::shared_ptr<OutputDestinations> destinations = m_writePass->destinations();
    disconnect(m_writeModeWatch);
    m_writeResultsTimer.stop();
    m_writePass.reset();
    m_releasePool.start([destinations = std::move(destinations)]() mutable { destinations.reset(); });
    setIsWriting(false);
    endPass(generation);
}

void TesmoraManager::updateItemMetadata(const QUuid &id, const std::optional<QDateTime> &date, bool saveDate,
    bool removeDate, const std::optional<QString> &place, bool saveLocation, bool removeLocation,
    std::optional<double> latitude, std::optional<double> longitude, const std::optional<QString> &geocodedPlace,
    ProcessingMode covers)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const ManualEdit edit =
        ManualEdit { date, saveDate, removeDate, latitude, longitude, saveLocation, removeLocation, covers }
            .sanitized();
    ImageItem &item = m_imageItems[index];
    edit.applyToItem(item, place, geocodedPlace);
    const ImageItem edited = item;
    itemDidChange(index);
    storeManualEdit(edited, edit, place ? place : geocodedPlace);
}

void TesmoraManager::batchUpdateMetadata(const QSet<QUuid> &ids, const std::optional<QDateTime> &date, bool saveDate,
    bool removeDate, std::optional<double> latitude, std::optional<double> longitude, bool saveLocation,
    bool removeLocation)
{
    const ManualEdit edit =
        ManualEdit { date, saveDate, removeDate, latitude, longitude, saveLocation, removeLocation }.sanitized();
    QList<ImageItem> edited;
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < m_imageItems.size(); ++i) {
        ImageItem &item = m_imageItems[i];
        if (!ids.contains(item.id()))
            continue;
        edit.applyToItemInBatch(item);
        edited.append(item);
        changed.append(i);
    }
    if (edited.isEmpty())
        return;
    itemsDidChange(changed);
    for (const ImageItem &item : std::as_const(edited))
        storeManualEdit(item, edit, item.detectedPlace ? item.detectedPlace : item.geocodedPlace);
}

void TesmoraManager::storeManualEdit(const ImageItem &item, const ManualEdit &edit, const std::optional<QString> &place)
{
    // An image unreadable at import has no hash and so no cache entry to keep in step.
    if (item.cacheHash.isEmpty())
        return;
    m_services.storeResult(item.cacheHash, edit.updatedCacheRecord(m_services.cachedResult(item.cacheHash), place));
}

// --- Analysis runs and single re-analyses

namespace {

// What every worker of a run shares; the per-image fields are filled as each starts.
AnalysisWorker::Job jobFromSettings(const AppSettings &settings)
{
    AnalysisWorker::Job job;
    job.provider = settings.provider();
    job.apiKey = settings.apiKey();
    job.modelName = settings.modelName();
    job.customPrompt = settings.customPrompt();
    job.reduceImageSize = settings.reduceImageSize();
    job.skipExistingCoordinates = settings.skipExistingCoordinates();
    job.locationHint = settings.locationHint();
    job.processingMode = settings.processingMode();
    job.gemini = GeminiManager::Endpoint::fromSettings(settings);
    job.ollama = OllamaManager::Endpoint::fromSettings(settings);
    return job;
}

} // namespace

struct TesmoraManager::AnalysisRun {
    quint64 generation = 0;
    // A single re-analysis: its update is always applied, with the mode it started with.
    bool single = false;
    QList<QUuid> work;
    qsizetype next = 0;
    qsizetype applied = 0;
    int inFlight = 0;
    // False once a pause or stop was seen: the updates still to come are discarded.
    bool applying = true;
    // The settings snapshot; the per-image fields are filled as each worker starts.
    AnalysisWorker::Job job;
    QPointer<AppSettings> settings;
};

void TesmoraManager::startAnalysis(AppSettings &settings)
{
    // A stopped run's workers may still be winding down; their pass must end first.
    if (m_isProcessing || m_passActive)
        return;
    if (settings.provider() == AIProvider::gemini && settings.apiKey().isEmpty()) {
        QList<qsizetype> changed;
        for (qsizetype i = 0; i < m_imageItems.size(); ++i) {
            ImageItem &item = m_imageItems[i];
            if (item.status != ProcessStatus::pending)
                continue;
            item.status = ProcessStatus::failed;
            item.errorMessage = QStringLiteral("API Key is missing. Please set it in Settings.");
            changed.append(i);
        }
        itemsDidChange(changed);
        return;
    }
    const std::optional<quint64> generation = beginPass();
    if (!generation)
        return;

    setIsProcessing(true);
    setIsPaused(false);
    resetCounters();
    setSessionSpend(0);
    setCurrentProgress(0);
    setBatchDuration(std::nullopt);
    setBatchStartTime(m_passStartTime);

    auto run = std::make_unique<AnalysisRun>();
    run->generation = *generation;
    run->settings = &settings;
    for (const ImageItem &item : m_imageItems) {
        if (item.status != ProcessStatus::analyzed && item.status != ProcessStatus::completed)
            run->work.append(item.id());
    }
    if (run->work.isEmpty()) {
        setIsProcessing(false);
        setCurrentProgress(1);
        setCurrentProcessingFile(QStringLiteral("Done"));
        endPass(*generation);
        return;
    }

    run->job = jobFromSettings(settings);
    const int concurrency = settings.maxConcurrentRequests();
    m_run = std::move(run);

    m_analysisPool.setMaxThreadCount(std::max(1, concurrency));
    const qsizetype initial = std::min<qsizetype>(std::max(0, concurrency), m_run->work.size());
    for (qsizetype k = 0; k < initial; ++k)
        startNextWorker();
    if (m_run->inFlight == 0)
        finishRun();
}

void TesmoraManager::reprocessSingleItem(const QUuid &id, AppSettings &settings)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || m_isProcessing || m_passActive)
        return;
    const std::optional<quint64> generation = beginPass();
    if (!generation)
        return;
    setIsProcessing(true);
    setIsPaused(false);
    setSessionSpend(0);

    if (!m_imageItems[index].cacheHash.isEmpty())
        m_services.invalidateCache(m_imageItems[index].cacheHash);

    auto run = std::make_unique<AnalysisRun>();
    run->generation = *generation;
    run->single = true;
    run->settings = &settings;
    run->work = { id };
    run->next = 1;
    run->job = jobFromSettings(settings);
    m_run = std::move(run);
    m_analysisPool.setMaxThreadCount(1);
    startWorker(id, index);
}

bool TesmoraManager::startNextWorker()
{
    while (m_run->next < m_run->work.size()) {
        const QUuid id = m_run->work[m_run->next++];
        const qsizetype index = indexOf(id);
        // Removed from the queue before its turn came.
        if (index < 0)
            continue;
        if (m_run->settings)
            m_run->job.skipExistingCoordinates = m_run->settings->skipExistingCoordinates();
        startWorker(id, index);
        return true;
    }
    return false;
}

void TesmoraManager::startWorker(const QUuid &id, qsizetype index)
{
    const ImageItem &item = m_imageItems[index];
    AnalysisWorker::Job job = m_run->job;
    job.index = index;
    job.itemURL = item.fileURL();
    job.fileName = item.fileName();
    job.existingLatitude = item.existingLatitude;
    job.existingLongitude = item.existingLongitude;
    job.imageHint = item.hint;
    ++m_run->inFlight;

    const quint64 generation = m_run->generation;
    AnalysisWorker::Host host;
    host.updateStatus = [this, generation, id](
                            ProcessStatus status, std::optional<QString> fileName, std::optional<QString> place) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, id, status, fileName = std::move(fileName), place = std::move(place)] {
                if (!isCurrentPass(generation))
                    return;
                // The status line follows the run even when the image has left the queue.
                updateItemStatus(indexOf(id), status, fileName, place);
            },
            Qt::QueuedConnection);
    };
    host.isProcessing = [this] { return m_isProcessingMirror.load(); };
    host.addSpend = [this, settings = m_run->settings](double cost) {
        QMetaObject::invokeMethod(
            this,
            [this, settings, cost] {
                // An answer is paid for whatever became of its run.
                if (settings)
                    updateSpend(*settings, cost);
                else
                    setSessionSpend(m_sessionSpend + cost);
            },
            Qt::QueuedConnection);
    };
    host.stop = m_stop.get_token();

    m_analysisPool.start([this, generation, id, job = std::move(job), host = std::move(host),
                             services = AnalysisWorker::Services::production(m_services)] {
        AnalysisUpdate update = AnalysisWorker::run(job, services, host);
        QMetaObject::invokeMethod(
            this, [this, generation, id, update = std::move(update)] { workerFinished(generation, id, update); },
            Qt::QueuedConnection);
    });
}

void TesmoraManager::workerFinished(quint64 generation, const QUuid &id, const AnalysisUpdate &update)
{
    if (!m_run || m_run->generation != generation || !isCurrentPass(generation))
        return;
    --m_run->inFlight;
    AppSettings *settings = m_run->settings;

    if (m_run->single) {
        // The image's earlier result in these counters is replaced, not added to: "completed"
        // never counts one image twice. An update that is dropped takes nothing out.
        if (indexOf(id) >= 0)
            uncountResult(id);
        applyUpdate(id, update, m_run->job.processingMode,
            settings ? settings->certaintyThreshold() : AppSettings::Defaults::certaintyThreshold);
        finishReprocess();
        return;
    }

    if (m_run->applying) {
        applyUpdate(id, update, settings ? settings->processingMode() : m_run->job.processingMode,
            settings ? settings->certaintyThreshold() : AppSettings::Defaults::certaintyThreshold);
        ++m_run->applied;
        setCurrentProgress(double(m_run->applied) / double(m_run->work.size()));
        if (!m_isProcessing)
            m_run->applying = false;
        else
            startNextWorker();
    } else {
        // Discarded after a pause or stop; its answer is in the cache by now, so the image
        // waits for the next run instead of showing a call that is long over.
        const qsizetype index = indexOf(id);
        if (index >= 0) {
            ProcessStatus &status = m_imageItems[index].status;
            if (status == ProcessStatus::processing || status == ProcessStatus::callingAPI
                || status == ProcessStatus::geocoding) {
                status = ProcessStatus::pending;
                itemDidChange(index);
            }
        }
    }
    if (m_run->inFlight == 0)
        finishRun();
}

void TesmoraManager::finishRun()
{
    AppSettings *settings = m_run->settings;
    if (settings) {
        const int threshold = settings->certaintyThreshold();
        if (settings->extrapolateDates())
            applyDateExtrapolation(threshold);
        if (settings->extrapolateCoordinates())
            applyLocationExtrapolation(threshold);
    }
    if (m_batchStartTime)
        setBatchDuration(double(m_batchStartTime->msecsTo(Clock::instance().currentDateTime())) / 1000.0);
    setIsProcessing(false);
    if (m_isPaused) {
        setCurrentProcessingFile(QStringLiteral("Paused"));
    } else {
        setCurrentProgress(1);
        setCurrentProcessingFile(QStringLiteral("Done"));
    }
    const quint64 generation = m_run->generation;
    m_run.reset();
    endPass(generation);
}

void TesmoraManager::finishReprocess()
{
    setIsProcessing(false);
    setCurrentProcessingFile(m_isPaused ? QStringLiteral("Paused") : QStringLiteral("Done"));
    const quint64 generation = m_run->generation;
    m_run.reset();
    endPass(generation);
}

void TesmoraManager::applyUpdate(
    const QUuid &id, const AnalysisUpdate &update, ProcessingMode processingMode, int certaintyThreshold)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const bool success = update.applyTo(m_imageItems[index], processingMode, certaintyThreshold);
    shareTexts(m_imageItems[index]);
    itemDidChange(index);
    countResult(id, success);
}

void TesmoraManager::countResult(const QUuid &id, bool success)
{
    m_countedResults.insert(id, success);
    if (success)
        setSuccessfulCount(m_successfulCount + 1);
    else
        setFailedCount(m_failedCount + 1);
    setTotalProcessedCount(m_totalProcessedCount + 1);
}

void TesmoraManager::uncountResult(const QUuid &id)
{
    const auto counted = m_countedResults.constFind(id);
    if (counted == m_countedResults.cend())
        return;
    if (*counted)
        setSuccessfulCount(m_successfulCount - 1);
    else
        setFailedCount(m_failedCount - 1);
    setTotalProcessedCount(m_totalProcessedCount - 1);
    m_countedResults.erase(counted);
}

void TesmoraManager::resetCounters()
{
    m_countedResults.clear();
    setTotalProcessedCount(0);
    setSuccessfulCount(0);
    setFailedCount(0);
}
