#pragma once

#include "Tesmora/model/AIProvider.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QList>
#include <QString>

// The figures the queue screen shows, from one scan of the queue.
struct QueueSummary {
    static QueueSummary of(const QList<ImageItem> &items);

    int total = 0;
    // Pending or failed: what the estimate prices.
    int pending = 0;
    // Neither analysed nor completed: what a run would analyse.
    int toAnalyze = 0;
    int analyzed = 0;
    int analyzedOrCompleted = 0;
    int withExistingPosition = 0;
    // Switches of the items the write pass writes, the analysed ones; a completed item's
    // switches were written already and the pass leaves it alone.
    int datesToSave = 0;
    int datesToDelete = 0;
    int locationsToSave = 0;
    int locationsToDelete = 0;

    bool hasAnalyzedItems() const { return analyzed > 0; }
    // Whether a write pass in `mode` would change a file.
    bool hasChangesToWrite(ProcessingMode mode) const;

    // The price of analysing `pending` images with a Gemini model, in US dollars: 410 input and
    // 80 output tokens each, at the "pro" rates when the name says so (letter case counts).
    static double estimatedCost(int pending, const QString &modelName);
    // "Free (Local)" for Ollama, else the estimate as money.
    static QString estimateText(int pending, AIProvider provider, const QString &modelName);
};
