#pragma once

#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QColor>
#include <QString>

#include <optional>

// What one queue row shows for an item under the current settings, worked out apart from the
// widgets: the recycled rows only copy it into their controls, and tests read it directly.
struct QueueRowDisplay {
    struct Settings {
        ProcessingMode mode = ProcessingMode::both;
        bool skipExistingCoordinates = false;
        int certaintyThreshold = 80;
    };

    // Which save control a half shows: none (not reviewable), its switch, or Restore.
    enum class SaveControl { none, toggle, restore };

    struct Badge {
        QString text;
        QColor color;
    };

    struct Half {
        bool shown = false;
        SaveControl control = SaveControl::none;
        bool switchOn = false;
        bool switchEnabled = false;
        QString text;
        QColor textColor;
        bool italic = false;
        // The location's place is a button (pin editor, "Copy Place Name").
        bool textIsPlaceButton = false;
        std::optional<QString> explanation;
        std::optional<Badge> certainty;
        bool inherited = false;
    };

    struct CoordinateLine {
        QString label;
        double latitude = 0;
        double longitude = 0;
        QColor color;
    };

    QString fileName;
    QString statusText;
    QString statusSymbol;
    QColor statusColor;
    std::optional<QString> duration;
    bool busy = false;
    Half date;
    Half location;
    // Empty, one line, or "Original:" above "Suggested:".
    QList<CoordinateLine> coordinates;
    bool showReveal = false;
    bool showMapButton = false;
    bool showActionBar = false;
    bool showReprocess = false;
    std::optional<QString> error;

    static QueueRowDisplay of(const ImageItem &item, const Settings &settings);

    static bool isBusy(ProcessStatus status);
    static std::optional<Badge> certaintyBadge(std::optional<int> certainty, int threshold);
    // Two positions count as one unless they differ by more than this in either value.
    static constexpr double kSamePositionTolerance = 0.0001;
};
