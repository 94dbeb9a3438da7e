#pragma once

#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the analysis of one image yields, made once by its worker and applied on the GUI thread
// to the image it was made for. Known to the engine as `TesmoraManager::AnalysisUpdate`.
struct AnalysisUpdate {
    // Queue position of the image when its worker started; never used to find the image.
    qsizetype index = -1;
    bool success = false;
    std::optional<GeminiResult> result;
    std::optional<QString> errorDescription;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> geocodedPlace;
    std::optional<double> processingDuration;

    // The date that the result's date text and explanation give, and what the image then shows.
    struct DateReading {
        std::optional<QDateTime> date;
        bool partial = false;
        std::optional<QString> dateText;
        // The explanation, which a remark in parentheses may have filled in.
        std::optional<QString> explanation;
    };
    // Read by the worker: an answer's texts may be megabytes long, and the GUI thread must not
    // spend that time. Absent, `applyTo` reads the texts itself.
    std::optional<DateReading> dateReading;

    // Two positions are the same when both coordinates differ by less than this.
    static constexpr double samePositionTolerance = 0.0001;
    // A date known only to its year or month is never more certain than this.
    static constexpr int partialDateCertaintyCap = 75;

    // A text the model really gave: present, not empty and not the word "null" in any letter
    // case.
    static bool isUsableText(const std::optional<QString> &text);

    static DateReading readDate(const GeminiResult &result);

    // Writes the update into `item`: the fields the processing mode covers, the save switches
    // by the threshold, the final status. True when it counts as a success.
    bool applyTo(ImageItem &item, ProcessingMode processingMode, int certaintyThreshold) const;
};
