/*
 * Maps a processing status to the icon name and the colour that represent it. Both functions are
 * plain switches without a default, so a compiler can warn when a new status is not handled; the
 * four working states share orange.
 */
#include "Tesmora/model/ProcessStatus.h"

#include "Tesmora/model/Color.h"

QString iconName(ProcessStatus status)
{
    switch (status) {
    case ProcessStatus::pending: return QStringLiteral("clock");
    case ProcessStatus::processing: return QStringLiteral("arrow.triangle.2.circlepath");
    case ProcessStatus::callingAPI: return QStringLiteral("sparkles");
    case ProcessStatus::geocoding: return QStringLiteral("mappin.and.ellipse");
    case ProcessStatus::analyzed: return QStringLiteral("doc.text.magnifyingglass");
    case ProcessStatus::writing: return QStringLiteral("square.and.arrow.down");
    case ProcessStatus::completed: return QStringLiteral("checkmark.circle.fill");
    case ProcessStatus::failed: return QStringLiteral("exclamationmark.triangle.fill");
    }
    // Reached only by a value outside the enumeration, which gets a null string.
    return {};
}

QColor color(ProcessStatus status)
{
    switch (status) {
    case ProcessStatus::pending: return Color::secondary();
    case ProcessStatus::processing:
    case ProcessStatus::callingAPI:
    case ProcessStatus::geocoding:
    case ProcessStatus::writing: return Color::orange();
    case ProcessStatus::analyzed: return Color::blue();
    case ProcessStatus::completed: return Color::emerald();
    case ProcessStatus::failed: return Color::red();
    }
    // Likewise only for a value outside the enumeration; the result is an invalid QColor.
    return {};
}
