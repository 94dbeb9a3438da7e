#pragma once

#include "Tesmora/engine/TesmoraManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// The engine test double: the real engine with its queue and published state assignable, so a
// test can start from analysed or completed items without running an analysis or an import.
class TestableManager : public TesmoraManager {
public:
    using TesmoraManager::beginPass;
    using TesmoraManager::endPass;
    using TesmoraManager::indexOf;
    using TesmoraManager::isCurrentPass;
    using TesmoraManager::setBatchDuration;
    using TesmoraManager::setBatchStartTime;
    using TesmoraManager::setPassStartTime;
    using TesmoraManager::setCurrentProcessingFile;
    using TesmoraManager::setCurrentProgress;
    using TesmoraManager::setFailedCount;
    using TesmoraManager::setImageItems;
    using TesmoraManager::setIsPaused;
    using TesmoraManager::setIsProcessing;
    using TesmoraManager::setSessionSpend;
    using TesmoraManager::setSuccessfulCount;
    using TesmoraManager::setTotalProcessedCount;
    using TesmoraManager::TesmoraManager;
    using TesmoraManager::updateItemStatus;
    using TesmoraManager::updateSpend;
    using TesmoraManager::writerPoolForTesting;
};

inline ImageItem queuedItem(const QString &name, ProcessStatus status = ProcessStatus::analyzed)
{
    ImageItem item(QUrl::fromLocalFile(QStringLiteral("/photos/") + name));
    item.status = status;
    return item;
}

// Runs the GUI thread's event loop until `done` holds or `timeoutMs` passes.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
