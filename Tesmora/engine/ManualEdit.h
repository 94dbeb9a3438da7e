#pragma once

#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The user's own date and position for one image, as the edit popovers, the pin editor and the
// batch editor hand them to the engine, and what they do to the queued item and its cached
// result. Pure: the engine finds the items and stores the records.
struct ManualEdit {
    std::optional<QDateTime> date;
    bool saveDate = false;
    bool removeDate = false;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool saveLocation = false;
    bool removeLocation = false;
    // The halves a single edit speaks for. A half it does not cover stays as it is, in the item
    // and in the cache: a screen that hides a half has nothing to say about it.
    ProcessingMode covers = ProcessingMode::both;

    bool coversDate() const { return ::coversDate(covers); }
    bool coversLocation() const { return ::coversLocation(covers); }

    // A typed coordinate that is not finite or beyond ±90 (latitude) or ±180 (longitude) is
    // refused as not given, so it never reaches an item, the cache or a file.
    ManualEdit sanitized() const;

    // The single edit: every argument replaces its field, `place` and `geocodedPlace` too. A
    // saved date or position gets certainty 100 on the item, as in the cache.
    void applyToItem(
        ImageItem &item, const std::optional<QString> &place, const std::optional<QString> &geocodedPlace) const;
    // The batch edit: a half changes only when its save or remove switch is set; a remove
    // wins over the save of its half; place names stay; a saved position gets certainty 100.
    void applyToItemInBatch(ImageItem &item) const;

    // The cached record after the edit, from the one cached before (or an empty record): the
    // switch arguments decide, a remove winning over the save of its half; `place` is the
    // place stored with a saved position. Explanations and coverage flags stay.
    GeminiResult updatedCacheRecord(std::optional<GeminiResult> cached, const std::optional<QString> &place) const;
};
