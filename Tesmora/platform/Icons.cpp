#include "Tesmora/platform/Icons.h"

#include <QtGlobal>

#include <array>

// The resource lives in a static library: nothing references its object file, so it has to be
// registered by hand before the first look-up.
static void registerIconResource()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Icons {

namespace {

// Symbol name -> file name in data/icons/lucide. tools/fetch-icons copies exactly the files named
// here, so adding a line and running it is all a new icon needs. The icon set has no filled
// variants: a ".fill" symbol maps to the outline of the same picture, filled where its line says.
struct Entry {
    const char *symbol;
    const char *file;
    // The outline's inside painted too: only where a filled and an outline form must be told
    // apart and the outline is one closed shape.
    bool filled = false;
};

constexpr std::array<Entry, 56> kTable { {
    { "arrow.clockwise", "rotate-cw" },
    { "arrow.clockwise.circle.fill", "refresh-cw" },
    { "arrow.counterclockwise", "rotate-ccw" },
    { "arrow.triangle.2.circlepath", "refresh-ccw" },
    { "arrow.up.arrow.down", "arrow-up-down" },
    { "banknote.fill", "banknote" },
    { "bolt.circle.fill", "zap" },
    { "calendar", "calendar" },
    { "calendar.badge.minus", "calendar-minus" },
    { "calendar.day.timeline.leading", "calendar-range" },
    { "chart.bar.fill", "chart-column" },
    { "chart.bar.xaxis", "chart-column-big" },
    { "checkmark", "check" },
    { "checkmark.circle", "circle-check" },
    { "checkmark.circle.fill", "circle-check-big" },
    { "chevron.down", "chevron-down" },
    { "chevron.up", "chevron-up" },
    { "circle", "circle" },
    { "clock", "clock" },
    { "doc.on.doc", "copy" },
    { "doc.text.magnifyingglass", "file-search" },
    { "exclamationmark.triangle.fill", "triangle-alert" },
    { "folder.fill", "folder" },
    { "gauge.medium", "gauge" },
    { "gearshape.fill", "settings" },
    { "globe", "globe" },
    { "heart", "heart" },
    { "heart.fill", "heart", true },
    { "lightbulb", "lightbulb" },
    { "magnifyingglass", "search" },
    { "magnifyingglass.circle", "text-search" },
    { "map", "map" },
    { "map.circle", "map" },
    { "map.fill", "map" },
    { "mappin.and.ellipse", "map-pin" },
    { "mappin.circle.fill", "map-pinned" },
    { "mappin.slash", "map-pin-off" },
    { "minus.magnifyingglass", "zoom-out" },
    { "pause.circle.fill", "circle-pause" },
    { "pencil", "pencil" },
    { "pencil.circle", "square-pen" },
    { "photo", "image" },
    { "photo.on.rectangle.angled", "images" },
    { "play.circle.fill", "circle-play" },
    { "plus", "plus" },
    { "plus.circle", "circle-plus" },
    { "plus.circle.fill", "circle-plus" },
    { "plus.magnifyingglass", "zoom-in" },
    { "slider.horizontal.3", "sliders-horizontal" },
    { "sparkles", "sparkles" },
    { "square.and.arrow.down", "download" },
    { "square.and.arrow.down.on.square.fill", "import" },
    { "stop.circle.fill", "circle-stop" },
    { "trash", "trash-2" },
    { "xmark.circle", "circle-x" },
    { "xmark.circle.fill", "circle-x" },
} };

} // namespace

QString resourcePath(const QString &symbolName)
{
    registerIconResource();
    for (const Entry &entry : kTable) {
        if (symbolName == QLatin1String(entry.symbol))
            return QStringLiteral(":/icons/lucide/%1.svg").arg(QLatin1String(entry.file));
    }
    return {};
}

bool isFilled(const QString &symbolName)
{
    for (const Entry &entry : kTable) {
        if (symbolName == QLatin1String(entry.symbol))
            return entry.filled;
    }
    return false;
}

QStringList symbolNames()
{
    QStringList names;
    names.reserve(int(kTable.size()));
    for (const auto &entry : kTable)
        names << QString::fromLatin1(entry.symbol);
    return names;
}

} // namespace Icons
