/*
 * Draws a map with pins on a widget and turns mouse, wheel and key input into viewport changes,
 * selections and pin drags. The finished picture is kept in m_frame: a viewport change drops it
 * whole through invalidateFrame, while a change to one pin runs pinLeaving, the change itself,
 * then pinArriving, which mark pixels as dirty and titles to check. paintEvent then calls
 * buildFrame or repaintDirty. Both walk the pins from the top down, leave out hidden balloons with
 * OpaqueCover, and hand the rest in drawing order to paintLayers. The frame's cells hold pointers
 * to entries, so a pin must leave the frame, or the frame be invalidated, before its entry is
 * erased.
 */
#include "Tesmora/maps/MapView.h"

#include "Tesmora/maps/BaseMapTileCache.h"
#include "Tesmora/maps/MapMarkerPainter.h"
#include "Tesmora/maps/OfflineBaseMap.h"
#include "Tesmora/maps/TileLoader.h"

#include "Tesmora/style/Animations.h"
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <QHash>
#include <QVarLengthArray>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <cmath>
#include <vector>

namespace {

constexpr int kTileCacheCount = 192; // about 48 MB of decoded tiles
constexpr double kWheelZoomPerNotch = 0.5;
constexpr double kKeyPanPixels = 80;
// How far up the pyramid a missing tile looks for a coarser copy to stretch meanwhile.
constexpr int kAncestorLevels = 4;

// The pixels of a widget that opaque paint drawn later will cover, one bit each.
class OpaqueCover {
public:
    // Each row takes whole 64-bit words: a width of 100 takes two, with 28 bits to spare. The
    // spare bits are not counted in m_open, and every span is clipped to m_width before it is read
    // or written.
    explicit OpaqueCover(QSize size)
        : m_width(std::max(0, size.width()))
        , m_height(std::max(0, size.height()))
        , m_words((m_width + 63) / 64)
        , m_bits(size_t(m_words) * size_t(m_height), 0)
        , m_open(qint64(m_width) * m_height)
    {
    }

    // Whether every pixel is covered: nothing drawn before can show.
    bool complete() const { return m_open == 0; }

    // Whether every pixel of `runs`, placed at `origin`, is covered where it lies on the widget.
    bool covers(QPoint origin, const QList<MapMarkerPainter::PixelRun> &runs) const
    {
        // Rows and columns off the widget are skipped, so a balloon lying wholly outside counts as
        // covered and is not drawn.
        for (const MapMarkerPainter::PixelRun &run : runs) {
            const int y = origin.y() + run.y;
            if (y < 0 || y >= m_height)
                continue;
            // Clipping can leave x0 at or past x1; spanSet takes such an empty span as covered.
            if (!spanSet(y, std::max(0, origin.x() + run.x0), std::min(m_width, origin.x() + run.x1)))
                return false;
        }
        return true;
    }

    // Pixels outside `region` will not be drawn: nothing there needs painting.
    void coverAllBut(const QRegion &region)
    {
        // Everything starts as covered, then the region's rectangles are opened again one by one,
        // so m_open ends as the number of pixels that still need paint.
        std::fill(m_bits.begin(), m_bits.end(), ~quint64(0));
        m_open = 0;
        for (const QRect &r : region) {
            // QRect::right() is the last column inside the rectangle, hence the + 1 for an end
            // that is not included.
            const int x0 = std::max(0, r.left()), x1 = std::min(m_width, r.right() + 1);
            for (int y = std::max(0, r.top()); y <= std::min(m_height - 1, r.bottom()); ++y) {
                for (int x = x0; x < x1;) {
                    const int word = x / 64;
                    // The span is cut at word borders: columns 50 to 139 become bits [50, 64) of
                    // word 0, all of word 1 and bits [0, 12) of word 2.
                    const int end = std::min(x1, (word + 1) * 64);
                    quint64 &bits = m_bits[size_t(y) * size_t(m_words) + size_t(word)];
                    const quint64 opened = mask(x % 64, end - word * 64);
                    // Counts just the bits that change, so m_open stays right even if a pixel was
                    // open already.
                    m_open += std::popcount(bits & opened);
                    bits &= ~opened;
                    x = end;
                }
            }
        }
    }

    // Marks the runs, placed at `origin`, as covered. Callers pass a balloon's surely opaque
    // pixels here and test its touched ones with covers(): a half-transparent edge needs something
    // painted beneath it, so it must not count as cover.
    void add(QPoint origin, const QList<MapMarkerPainter::PixelRun> &runs)
    {
        for (const MapMarkerPainter::PixelRun &run : runs) {
            const int y = origin.y() + run.y;
            if (y < 0 || y >= m_height)
                continue;
            const int x1 = std::min(m_width, origin.x() + run.x1);
            for (int x = std::max(0, origin.x() + run.x0); x < x1;) {
                const int word = x / 64;
                const int end = std::min(x1, (word + 1) * 64);
                quint64 &bits = m_bits[size_t(y) * size_t(m_words) + size_t(word)];
                const quint64 added = mask(x % 64, end - word * 64);
                // Pixels that an earlier balloon covered already are not taken off m_open a second
                // time; complete() depends on that.
                m_open -= std::popcount(added & ~bits);
                bits |= added;
                x = end;
            }
        }
    }

    // The smallest rectangle holding every pixel within `within` not covered yet; empty when
    // there is none.
    QRect openBounds(const QRect &within) const
    {
        // Both ends are clipped to the widget, so a rectangle reaching outside it, or an empty
        // one, is fine.
        const int x0 = std::max(0, within.left()), x1 = std::min(m_width, within.right() + 1);
        const int y1 = std::min(m_height, within.bottom() + 1);
        int left = std::numeric_limits<int>::max(), right = -1, top = -1, bottom = -1;
        for (int y = std::max(0, within.top()); y < y1; ++y) {
            for (int x = x0; x < x1;) {
                const int word = x / 64;
                const int end = std::min(x1, (word + 1) * 64);
                const quint64 open =
                    ~m_bits[size_t(y) * size_t(m_words) + size_t(word)] & mask(x % 64, end - word * 64);
                if (open) {
                    // The lowest and highest open bits give the columns: with bits 5 to 9 open in
                    // word 1, left becomes 64 + 5 = 69 and right 64 + 63 - 54 = 73.
                    left = std::min(left, word * 64 + std::countr_zero(open));
                    right = std::max(right, word * 64 + 63 - std::countl_zero(open));
                    // Rows are read from the top down, so the first open row is the top and the
                    // latest one so far is the bottom.
                    top = top < 0 ? y : top;
                    bottom = y;
                }
                x = end;
            }
        }
        return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }

private:
    // Bits [from, to) of a word, 0 <= from < to <= 64.
    static quint64 mask(int from, int to)
    {
        // Shifting a 64-bit value by 64 is undefined in C++, so a span reaching the word's end has
        // its own case. For [2, 5) the result is 31 & ~3 = 28, which is bits 2, 3 and 4.
        const quint64 upTo = to == 64 ? ~quint64(0) : (quint64(1) << to) - 1;
        return upTo & ~((quint64(1) << from) - 1);
    }

    // Whether columns [x0, x1) of row y are all covered. The caller has clipped them to the
    // widget; an empty span gives true.
    bool spanSet(int y, int x0, int x1) const
    {
        for (int x = x0; x < x1;) {
            const int word = x / 64;
            const int end = std::min(x1, (word + 1) * 64);
            const quint64 wanted = mask(x % 64, end - word * 64);
            if ((m_bits[size_t(y) * size_t(m_words) + size_t(word)] & wanted) != wanted)
                return false;
            x = end;
        }
        return true;
    }

    int m_width;
    int m_height;
    // Words in a row; the word for (x, y) is m_bits[y * m_words + x / 64].
    int m_words;
    std::vector<quint64> m_bits;
    qint64 m_open; // pixels not covered yet
};

// Pins and titles are looked for by cells of the screen this wide, within this margin of it.
constexpr int kCell = 32;
// A pin is taken by its tip alone: one 40 pixels left of the widget is still drawn, since its
// balloon or title may reach in, while one 70 pixels away is dropped with its title, however long
// that is.
constexpr qreal kShownMargin = 60;

// All a balloon's pixmap may touch for a tip, in whole pixels.
QRect balloonExtent(QPointF tip, bool selected)
{
    // The box grows by one pixel at the left and top and at least four at the right and bottom,
    // then outwards to whole pixels: a box from x = 10.3 that is 20 wide gives 9 to 35. Pixels
    // missed here would keep traces of a pin that has moved.
    const QRectF box = MapMarkerPainter::markerRect(tip, selected);
    return QRectF(box.left() - 1, box.top() - 1, std::ceil(box.width()) + 5, std::ceil(box.height()) + 5)
        .toAlignedRect();
}

// Used both to mark a title's pixels as dirty and to find the titles lying on dirty pixels, so the
// two agree on how far a title reaches.
QRect labelExtent(const QRectF &label)
{
    return label.toAlignedRect().adjusted(-1, -1, 1, 1);
}

// The balloon pixels of pin after pin: neighbours mostly share a look, so the last one found is
// kept rather than looked up again. Only while no balloon is drawn (drawing may add looks).
class LookPixels {
public:
    explicit LookPixels(qreal ratio)
        : m_ratio(ratio)
    {
    }

    const MapMarkerPainter::BalloonPixels &of(const MapAnnotation &a, bool selected)
    {
        // All four parts of a look are compared; the ratio is not, as it is fixed for the object's
        // life.
        if (!m_pixels || m_selected != selected || m_tint != a.tint || m_glyph != a.glyph) {
            m_pixels = &MapMarkerPainter::balloonPixels(a.tint, a.glyph, selected, m_ratio);
            m_selected = selected;
            m_tint = a.tint;
            m_glyph = a.glyph;
        }
        return *m_pixels;
    }

private:
    qreal m_ratio;
    // Borrowed from MapMarkerPainter, not owned. Null until the first call, which forces a look-up
    // whatever the fields below hold.
    const MapMarkerPainter::BalloonPixels *m_pixels = nullptr;
    bool m_selected = false;
    QColor m_tint;
    QString m_glyph;
};

} // namespace

MapView::MapView(QWidget *parent)
    : QWidget(parent)
    , m_tiles(kTileCacheCount)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is held.
    setMouseTracking(false);
    // Qt does not clear the background for this widget, so each paint has to fill its area;
    // paintLayers begins with a full fill for that reason.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The view at the start: centred on latitude 20, longitude 0, and asking for the full 360
    // degrees across.
    m_viewport.setRegion({ { 20, 0 }, 140, 360 });
}

// Defined here, where BaseMapTileCache is a complete type, as destroying m_baseMap needs.
MapView::~MapView() = default;

// Takes ownership of `loader` and deletes the one before it, which also ends that one's
// connection. Null is allowed and brings back the offline base map.
void MapView::setTileLoader(TileLoader *loader)
{
    // Without this check, passing the current loader again would delete the very object that is
    // about to be kept.
    if (m_loader == loader)
        return;
    delete m_loader;
    // Tiles from the old loader must not be mixed with those of the new one.
    m_tiles.clear();
    m_loader = loader;
    if (m_loader) {
        m_loader->setParent(this);
        connect(m_loader, &TileLoader::tileLoaded, this, &MapView::onTileLoaded);
    }
    invalidateFrame();
}

bool MapView::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// Called before any other change of the viewport: an animation left running would overwrite the
// change with its next step. The view stays where the animation had brought it.
void MapView::stopAnimation()
{
    if (m_animation)
        m_animation->stop();
}

// Every tip on the screen moves with the viewport, so the frame is dropped as a whole. That comes
// before the signal: a listener that changes pins then finds an invalid frame, where pinLeaving
// and pinArriving do nothing. During an animation the signal goes out on each step.
void MapView::viewportChanged()
{
    invalidateFrame();
    Q_EMIT regionChanged();
}

// Returns false, changing nothing, for a region that is not valid. Otherwise the view jumps there
// or starts its animation and true is returned, so true does not mean that the region is on screen
// yet.
bool MapView::setRegion(const MapRegion &region, bool animated)
{
    if (!region.isValid())
        return false;
    stopAnimation();
    // Worked out on a copy, so that the final centre and zoom are known while m_viewport still
    // holds the starting point.
    MapViewport target = m_viewport;
    target.setRegion(region);
    const int duration = Animations::duration(animationMs);
    // A hidden or empty widget has nothing to show an animation on, so it takes the target at
    // once.
    if (!animated || duration == 0 || size().isEmpty() || !isVisible()) {
        m_viewport = target;
        viewportChanged();
        return true;
    }
    const QPointF from = MapViewport::project(m_viewport.center());
    // Projected x runs from 0 to 1 around the world. From 0.95 to 0.05 the plain difference is
    // -0.9; the target then becomes 1.05 and the view travels 0.1 eastwards instead.
    QPointF to = MapViewport::project(target.center());
    // The short way round the world.
    if (to.x() - from.x() > 0.5)
        to.rx() -= 1;
    else if (from.x() - to.x() > 0.5)
        to.rx() += 1;
    const double fromZoom = m_viewport.zoom(), toZoom = target.zoom();
    const MapCoordinate finalCenter = target.center();

    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    }
    // Drops the step handler of the previous run, which would otherwise go on steering the view
    // towards its own old target beside the new one.
    m_animation->disconnect(this);
    m_animation->setDuration(duration);
    // The locals are captured by value because the steps arrive after this method has returned.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &value) {
        const double t = value.toDouble();
        // The last step sets the exact target, without rounding from the interpolation or from the
        // trip through the projection.
        if (t >= 1) {
            m_viewport.setCenter(finalCenter);
            m_viewport.setZoom(toZoom);
        } else {
            // The move is a straight line on the projected map. Its x may leave 0 to 1 when the
            // short way crosses the map's edge, so the longitude is wrapped back.
            const MapCoordinate c = MapViewport::unproject(from + (to - from) * t);
            m_viewport.setCenter({ c.latitude, MapViewport::wrapLongitude(c.longitude) });
            m_viewport.setZoom(fromZoom + (toZoom - fromZoom) * t);
        }
        viewportChanged();
    });
    m_animation->start();
    return true;
}

// The animated move goes through setRegion with the spans shown now; the plain one sets only the
// centre and leaves the zoom alone.
bool MapView::setCenter(const MapCoordinate &center, bool animated)
{
    if (!center.isValid())
        return false;
    const MapRegion shown = m_viewport.region();
    if (animated)
        return setRegion({ center, shown.latitudeDelta, shown.longitudeDelta }, true);
    stopAnimation();
    m_viewport.setCenter(center);
    viewportChanged();
    return true;
}

void MapView::setZoom(double zoom)
{
    stopAnimation();
    m_viewport.setZoom(zoom);
    viewportChanged();
}

QPointF MapView::pointForCoordinate(const MapCoordinate &coordinate) const
{
    return m_viewport.pointForCoordinate(coordinate);
}

MapCoordinate MapView::coordinateForPoint(const QPointF &point) const
{
    return m_viewport.coordinateForPoint(point);
}

// Null when no pin has this id. The pointer leads into m_entries and must not be kept past the
// pin's removal.
MapView::Entry *MapView::find(MapAnnotationId id)
{
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

const MapView::Entry *MapView::find(MapAnnotationId id) const
{
    // The cast is sound because the other overload only looks the id up and changes nothing.
    return const_cast<MapView *>(this)->find(id);
}

// Returns the new pin's id, or 0 when its coordinate is not valid; 0 stands for "no pin"
// throughout, as in m_selected and m_pressedPin.
MapAnnotationId MapView::addAnnotation(const MapAnnotation &annotation)
{
    if (!annotation.coordinate.isValid())
        return 0;
    // Ids only grow, so the new entry belongs at the end, which the hint makes a quick insert, and
    // the order of ids is the order in which pins are drawn.
    const MapAnnotationId id = m_nextId++;
    const auto it = m_entries.emplace_hint(m_entries.end(), id, Entry { id, annotation, std::nullopt, std::nullopt, {}, {}, false, false });
    pinArriving(it->second);
    update();
    return id;
}

bool MapView::removeAnnotation(MapAnnotationId id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    // Must come before the erase: the frame's cells may point at this entry, and pinLeaving reads
    // it to take it out of them.
    if (id == m_selected)
        invalidateFrame();
    else
        pinLeaving(it->second);
    m_entries.erase(it);
    // A pin may be removed while the mouse holds it. mouseMoveEvent looks the pressed pin up
    // without a null check, so the gesture has to leave the pin states here; the rest of it is
    // ignored until the button is released.
    if (m_pressedPin == id) {
        m_pressedPin = 0;
        if (m_gesture == Gesture::pressedPin || m_gesture == Gesture::draggingPin)
            m_gesture = Gesture::ignoring;
    }
    // The selection ends without a signal. It is cleared only now because drawOrder, used by
    // pinLeaving, depends on it.
    if (m_selected == id)
        m_selected = 0;
    update();
    return true;
}

void MapView::removeAnnotations(const QList<MapAnnotationId> &ids)
{
    for (MapAnnotationId id : ids)
        removeAnnotation(id);
}

bool MapView::moveAnnotation(MapAnnotationId id, const MapCoordinate &coordinate)
{
    Entry *entry = find(id);
    if (!entry || !coordinate.isValid())
        return false;
    // pinLeaving finds the pin in the frame by the tip stored in the entry, which pinArriving
    // overwrites, so the three steps must stay in this order.
    pinLeaving(*entry);
    entry->annotation.coordinate = coordinate;
    pinArriving(*entry);
    update();
    return true;
}

bool MapView::setAnnotationText(MapAnnotationId id, const QString &title, const QString &subtitle)
{
    Entry *entry = find(id);
    if (!entry)
        return false;
    // Has to run before titleWidth is reset: it reads the old width to find the old label's cells
    // and pixels.
    pinLeaving(*entry);
    entry->annotation.title = title;
    entry->titleWidth.reset();
    entry->annotation.subtitle = subtitle;
    pinArriving(*entry);
    update();
    return true;
}

QList<MapAnnotationId> MapView::annotationIds() const
{
    QList<MapAnnotationId> ids;
    ids.reserve(qsizetype(m_entries.size()));
    for (const auto &[id, entry] : m_entries)
        ids.append(id);
    return ids;
}

// Points into m_entries: valid until the annotation is removed, and null for an unknown id.
const MapAnnotation *MapView::annotation(MapAnnotationId id) const
{
    const Entry *entry = find(id);
    return entry ? &entry->annotation : nullptr;
}

std::optional<QPointF> MapView::annotationPoint(MapAnnotationId id) const
{
    const Entry *entry = find(id);
    if (!entry || !entry->annotation.coordinate.isValid())
        return std::nullopt;
    return m_viewport.pointForCoordinate(entry->annotation.coordinate);
}

// Only the balloon's rectangle takes clicks, not the title. Returns 0 when no balloon lies under
// the point. Every pin may be looked at, since this does not use the frame's cells, which may be
// out of date.
MapAnnotationId MapView::annotationAt(const QPointF &point) const
{
    // Drawn last, so found first: the selected pin, then the others from the top down.
    if (const std::optional<QPointF> tip = annotationPoint(m_selected)) {
        if (MapMarkerPainter::markerRect(*tip, true).contains(point))
            return m_selected;
    }
    // Backwards through the ids, the reverse of the drawing order, so where balloons overlap the
    // one seen on top is found.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        const Entry *entry = &it->second;
        if (entry->id == m_selected)
            continue;
        // Straight from the entry: a look-up by id per pin would make a click on a crowded
        // map quadratic.
        if (!entry->annotation.coordinate.isValid())
            continue;
        const QPointF tip = m_viewport.pointForCoordinate(entry->annotation.coordinate);
        if (MapMarkerPainter::markerRect(tip, false).contains(point))
            return entry->id;
    }
    return 0;
}

// An unknown id is ignored. The signal goes out even when the pin was selected already, so a
// second click on it is reported as well.
void MapView::selectAnnotation(MapAnnotationId id)
{
    if (!find(id))
        return;
    if (m_selected != id)
        invalidateFrame(); // the selected pin is drawn last and larger
    m_selected = id;
    update();
    Q_EMIT annotationSelected(id);
}

void MapView::onTileLoaded(const TileKey &key, const QImage &image)
{
    // The cache owns the new QImage and deletes it when pushed out. Copying a QImage shares its
    // pixels, so this is cheap.
    m_tiles.insert(key, new QImage(image));
    invalidateFrame();
}

void MapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Set before viewportChanged, so that listeners of regionChanged read the region for the new
    // size.
    m_viewport.setSize(size());
    viewportChanged();
}

void MapView::paintBaseMap(QPainter &painter)
{
    // An animated zoom shows each zoom for one frame only: tiles made for it would be thrown
    // away at once, and would push out those the view comes back to.
    if (isAnimating()) {
        OfflineBaseMap::shipped().paint(painter, m_viewport);
        return;
    }
    if (!m_baseMap)
        m_baseMap = std::make_unique<BaseMapTileCache>(OfflineBaseMap::shipped());
    m_baseMap->paint(painter, m_viewport);
}

// Draws the loaded tiles, stretches coarser ones where a tile is missing, and fills what is left
// with the base map. Without a loader it is the base map alone.
void MapView::paintTiles(QPainter &painter)
{
    if (!m_loader) {
        paintBaseMap(painter);
        return;
    }
    // The nearest whole level is used and its tiles are scaled to fit: zoom 5.4 takes level 5,
    // with 32 tiles across, and 5.5 takes level 6. Above 19 the tiles of level 19 are enlarged.
    const int z = std::clamp(int(std::lround(m_viewport.zoom())), 0, 19);
    const int n = 1 << z;
    const double tilePixels = m_viewport.worldSize() / n;
    const QRectF visible = m_viewport.visibleWorldRect();
    // Columns may be negative or reach past n, because the world repeats sideways; rows are
    // clamped below, as it does not repeat north or south.
    const int x0 = int(std::floor(visible.left() / tilePixels));
    // The small subtraction leaves out a tile that only touches the edge: with tiles of 256 pixels
    // and a right edge at 1024 the last column is 3, not 4.
    const int x1 = int(std::floor((visible.right() - 1e-9) / tilePixels));
    const int y0 = std::max(0, int(std::floor(visible.top() / tilePixels)));
    const int y1 = std::min(n - 1, int(std::floor((visible.bottom() - 1e-9) / tilePixels)));

    struct Slot {
        TileKey key;
        QRectF rect;
        double distance;
    };
    QList<Slot> slots;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            const QRectF rect(
                tx * tilePixels - visible.left(), ty * tilePixels - visible.top(), tilePixels, tilePixels);
            const QPointF d = rect.center() - centre;
            // The key's column is wrapped into 0 to n - 1 while the rectangle keeps its own place:
            // with n = 8, column -1 shows tile 7 and column 8 shows tile 0. The added n is needed
            // because % keeps the sign in C++.
            slots.append({ { z, ((tx % n) + n) % n, ty }, rect, std::hypot(d.x(), d.y()) });
        }
    }
    // Nearest to the centre first, so the list of wanted tiles starts with the middle of the view.
    std::sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.distance < b.distance; });

    QRegion covered;
    QList<TileKey> wanted;
    painter.save();
    // Smoothing is asked for only when tiles are not drawn at about their own size.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(tilePixels - MapViewport::tileSize) > 0.01);
    for (const Slot &slot : slots) {
        if (const QImage *image = m_tiles.object(slot.key)) {
            painter.drawImage(slot.rect, *image);
            covered += slot.rect.toAlignedRect();
            continue;
        }
        wanted.append(slot.key);
        // Each level up halves the column and row. For tile x = 13, y = 9 at level 5, two levels
        // up is x = 3, y = 2 at level 3; with a 256-pixel image, part is 64 and the source is the
        // 64-pixel square at (64, 64).
        for (int up = 1; up <= kAncestorLevels && up <= z; ++up) {
            const TileKey parent { z - up, slot.key.x >> up, slot.key.y >> up };
            if (const QImage *image = m_tiles.object(parent)) {
                const double part = double(image->width()) / (1 << up);
                const QRectF source(
                    (slot.key.x - (parent.x << up)) * part, (slot.key.y - (parent.y << up)) * part, part, part);
                painter.drawImage(slot.rect, *image, source);
                covered += slot.rect.toAlignedRect();
                break;
            }
        }
    }
    painter.restore();
    // The slots span the whole view even when the painter is clipped to a few changed pixels, so
    // this lists every missing tile and not just those being drawn again. The list is empty when
    // none is missing.
    m_loader->setWantedTiles(wanted);

    const QRegion uncovered = QRegion(rect()) - covered;
    if (!uncovered.isEmpty()) {
        painter.save();
        // Intersected rather than replaced, so that the clip set by paintLayers stays in force.
        painter.setClipRegion(uncovered, Qt::IntersectClip);
        paintBaseMap(painter);
        painter.restore();
    }
}

void MapView::paintAttribution(QPainter &painter)
{
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QString text = QString::fromUtf8(attributionText);
    const QFontMetrics metrics(font);
    const QRect box(width() - metrics.horizontalAdvance(text) - 10, height() - metrics.height() - 4,
        metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
    // Half transparent, so painting it twice on the same pixels would darken it; paintLayers fills
    // the ground anew within the clip before this is drawn.
    painter.fillRect(box, QColor(0, 0, 0, 150));
    painter.setPen(QColor(255, 255, 255, 210));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

// Drops the kept picture, so that the next paint builds it anew. Pending dirty pixels and title
// checks go too, as a full build covers them. The cells may still point at entries, but they are
// not used while `valid` is false.
void MapView::invalidateFrame()
{
    m_frame.valid = false;
    m_frame.dirty = QRegion();
    m_frame.recheck.clear();
    update();
}

// A pin's place in the drawing order, lowest first: its id, or the highest value of all for the
// selected pin. repaintDirty uses 0 for "nothing left".
quint64 MapView::drawOrder(MapAnnotationId id) const
{
    return id == m_selected ? std::numeric_limits<quint64>::max() : id;
}

QRectF MapView::shownBounds() const
{
    return QRectF(rect()).adjusted(-kShownMargin, -kShownMargin, kShownMargin, kShownMargin);
}

// Where a pin's tip lies on screen, with its projection kept between frames: the projection's
// logarithm was most of what a crowded map's pin cost before it was drawn.
QPointF MapView::tipOf(const Entry &entry) const
{
    // The projection is kept with the coordinate it was made from, so code that changes a
    // coordinate need not reset it.
    if (!entry.unit || !(entry.unitOf == entry.annotation.coordinate)) {
        entry.unit = MapViewport::project(entry.annotation.coordinate);
        entry.unitOf = entry.annotation.coordinate;
    }
    const double world = m_viewport.worldSize();
    const QPointF centre = m_viewport.centerWorldPixel();
    const QPointF half(m_viewport.size().width() / 2, m_viewport.size().height() / 2);
    // With a world 1000 pixels wide and the centre at x = 980, a pin at x = 20 is 960 to the left;
    // the rounding below gives -1, the pin moves to 1020 and is drawn 40 pixels right of the
    // centre.
    QPointF p = *entry.unit * world;
    // The copy of the repeated world nearest the centre.
    p.rx() -= std::round((p.x() - centre.x()) / world) * world;
    return p - centre + half;
}

// Calls `visit` with the index of each cell that `r` touches, row by row. What lies beyond the
// grid is clamped to its border cells, and since adding, finding and removing all come through
// here, they agree on the cells. A rectangle without size visits just one.
template <typename Visit> void MapView::forCells(const QRectF &r, Visit visit) const
{
    const QRect &cells = m_frame.cells;
    const int x0 = std::clamp(int(std::floor(r.left() / kCell)), cells.left(), cells.right());
    const int x1 = std::clamp(int(std::floor(r.right() / kCell)), cells.left(), cells.right());
    const int y0 = std::clamp(int(std::floor(r.top() / kCell)), cells.top(), cells.bottom());
    const int y1 = std::clamp(int(std::floor(r.bottom() / kCell)), cells.top(), cells.bottom());
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx)
            visit(size_t(cy - cells.top()) * size_t(cells.width()) + size_t(cx - cells.left()));
    }
}

// Takes a pin out of the frame before it changes or goes: out of its cells, with its old pixels
// marked dirty and the titles it may have kept away queued. Does nothing when the frame is not
// valid or the pin is not in it.
void MapView::pinLeaving(const Entry &entry)
{
    if (!m_frame.valid || !entry.shown)
        return;
    const quint64 order = drawOrder(entry.id);
    m_frame.dirty += balloonExtent(entry.tip, entry.id == m_selected);
    // A tip is in one cell only, and each cell is sorted by drawing order, so a binary search
    // finds it.
    forCells(QRectF(entry.tip, QSizeF(0, 0)), [&](size_t cell) {
        std::vector<Frame::Tip> &tips = m_frame.tips[cell];
        const auto it = std::lower_bound(
            tips.begin(), tips.end(), order, [](const Frame::Tip &t, quint64 o) { return t.order < o; });
        if (it != tips.end() && it->entry == &entry)
            tips.erase(it);
    });
    if (entry.titled) {
        const QRectF label = m_titleSizes.rect(entry.tip, *entry.titleWidth);
        // A title is listed in every cell its label touches and must be removed from all of them.
        forCells(label, [&](size_t cell) {
            auto &titles = m_frame.titles[cell];
            for (qsizetype i = 0; i < titles.size(); ++i) {
                if (titles[i].order == order) {
                    titles.remove(i);
                    break;
                }
            }
        });
        m_frame.dirty += labelExtent(label);
        // Titles left out because they lay on this one may now have room.
        recheckAfter(order, label);
    }
    entry.shown = false;
    entry.titled = false;
}

// Puts a pin into the frame at its present place. Its title is not placed here but queued for
// settleTitles, so several changes between two paints are settled together.
void MapView::pinArriving(const Entry &entry)
{
    if (!m_frame.valid || !entry.annotation.coordinate.isValid())
        return;
    const QPointF tip = tipOf(entry);
    if (!shownBounds().contains(tip))
        return;
    entry.tip = tip;
    entry.shown = true;
    const quint64 order = drawOrder(entry.id);
    forCells(QRectF(tip, QSizeF(0, 0)), [&](size_t cell) {
        std::vector<Frame::Tip> &tips = m_frame.tips[cell];
        // Keeps the cell sorted by drawing order, which pinLeaving's search and repaintDirty's
        // walk from the back both need.
        const auto at = std::upper_bound(
            tips.begin(), tips.end(), order, [](quint64 o, const Frame::Tip &t) { return o < t.order; });
        tips.insert(at, { tip, order, &entry });
    });
    m_frame.dirty += balloonExtent(tip, entry.id == m_selected);
    m_frame.recheck.emplace_back(order, entry.id);
    // std::greater puts the lowest order on top of the heap, so titles come out in drawing order.
    std::push_heap(m_frame.recheck.begin(), m_frame.recheck.end(), std::greater<>());
}

// Queues the pins drawn after `order` whose titles may lie on `area`, where a title has just come
// or gone. Earlier pins are passed over: a title gives way only to those before it.
void MapView::recheckAfter(quint64 order, const QRectF &area)
{
    // A label not measured yet was left out at the narrowest width, so only what lies on that
    // can free it; a measured one reaches at most half the widest label from its tip.
    const qreal narrowest = m_titleSizes.width(QString());
    const qreal reach = std::max(m_frame.widest, narrowest) / 2 + 1;
    const qreal below = m_titleSizes.rect({}, 0).bottom() + 1;
    // Labels hang below their tips and are centred on them, so the search goes up by a label's
    // depth and sideways by half the widest one: with a widest label of 120, reach is 61.
    forCells(area.adjusted(-reach, -below, reach, 0), [&](size_t cell) {
        for (const Frame::Tip &tip : m_frame.tips[cell]) {
            const Entry *entry = tip.entry;
            const quint64 other = tip.order;
            if (other <= order || entry->annotation.title.isEmpty())
                continue;
            if (m_titleSizes.rect(entry->tip, entry->titleWidth.value_or(narrowest)).intersects(area)) {
                m_frame.recheck.emplace_back(other, entry->id);
                std::push_heap(m_frame.recheck.begin(), m_frame.recheck.end(), std::greater<>());
            }
        }
    });
}

// Titles that would lie on a title drawn before them are left out, so a crowded map stays
// legible and quick; the selected pin's title is always drawn.
void MapView::placeTitle(const Entry &entry, bool cascade)
{
    // Decides whether the pin's title is drawn and updates the cells when that changes. With
    // `cascade` the label's pixels become dirty and later pins are queued; buildFrame passes
    // false, because it draws everything and places the titles in order.
    const quint64 order = drawOrder(entry.id);
    const bool selected = entry.id == m_selected;
    const auto isFree = [&](const QRectF &label) {
        bool free = true;
        forCells(label, [&](size_t cell) {
            // Only titles earlier in the order block this one. A later title lying here does not:
            // it is checked again through recheckAfter and gives way.
            for (const Frame::Title &drawn : m_frame.titles[cell])
                free = free && !(drawn.order < order && drawn.label.intersects(label));
        });
        return free;
    };
    bool wanted = false;
    QRectF label;
    // Every label is at least this wide and centred on its tip: one that lies on a drawn title
    // at this width does at its own too, and its text need not be measured.
    if (entry.shown && !entry.annotation.title.isEmpty()
        && (selected || isFree(m_titleSizes.rect(entry.tip, m_titleSizes.width(QString()))))) {
        // Measured once and kept until the title or the font changes. m_frame.widest has to grow
        // along with it, or recheckAfter would search too narrow an area.
        if (!entry.titleWidth) {
            entry.titleWidth = m_titleSizes.width(entry.annotation.title);
            m_frame.widest = std::max(m_frame.widest, *entry.titleWidth);
        }
        label = m_titleSizes.rect(entry.tip, *entry.titleWidth);
        wanted = selected || isFree(label);
    }
    // No change means nothing to pass on, which ends the chain of rechecks here.
    if (wanted == entry.titled)
        return;
    // The title is drawn now and has to go, so its width is known and gives the very cells it was
    // added to.
    if (!wanted)
        label = m_titleSizes.rect(entry.tip, *entry.titleWidth);
    forCells(label, [&](size_t cell) {
        auto &titles = m_frame.titles[cell];
        if (wanted) {
            titles.append({ order, label, &entry });
            return;
        }
        for (qsizetype i = 0; i < titles.size(); ++i) {
            if (titles[i].order == order) {
                titles.remove(i);
                break;
            }
        }
    });
    entry.titled = wanted;
    if (cascade) {
        m_frame.dirty += labelExtent(label);
        recheckAfter(order, label);
    }
}

// Works through the queued titles until none is left. Say A, B and C lie in a row, each label on
// the next: A and C are drawn and B is not. When A goes, B is queued and drawn, which queues C,
// and C is then left out.
void MapView::settleTitles()
{
    // In drawing order, so that each title is placed once those before it are.
    std::vector<std::pair<quint64, MapAnnotationId>> &heap = m_frame.recheck;
    std::optional<std::pair<quint64, MapAnnotationId>> last;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const std::pair<quint64, MapAnnotationId> next = heap.back();
        heap.pop_back();
        // One pin may have been queued several times; equal items come off the heap one after
        // another, so comparing with the last is enough. Placing a title queues only later pins,
        // so the loop comes to an end.
        if (last == next)
            continue;
        last = next;
        const Entry *entry = find(next.second);
        // Skips pins removed since they were queued.
        if (entry && drawOrder(entry->id) == next.first)
            placeTitle(*entry, true);
    }
}

// A painter on an image does not start with the widget's font, pen and hints, so they are copied
// over; text and edges then look as they would when drawn straight on the widget.
void MapView::beginFramePainter(QPainter &painter, QImage &image, const QPainter &widgetPainter)
{
    painter.begin(&image);
    painter.setFont(widgetPainter.font());
    painter.setPen(widgetPainter.pen());
    painter.setBrush(widgetPainter.brush());
    painter.setBackground(widgetPainter.background());
    painter.setLayoutDirection(widgetPainter.layoutDirection());
    // Clears the hints a new painter has by default, so that exactly the widget's are set.
    painter.setRenderHints(painter.renderHints(), false);
    painter.setRenderHints(widgetPainter.renderHints(), true);
}

void MapView::buildFrame(const QPainter &widgetPainter, qreal ratio)
{
    // Carried over to the new frame because the entries keep their measured widths too: placeTitle
    // raises `widest` only on measuring, so starting from zero would forget labels measured
    // earlier. The scratch image is kept to save making it again.
    const qreal widest = m_frame.widest;
    QImage scratch = std::move(m_frame.scratch);
    m_frame = Frame();
    m_frame.widest = widest;
    m_frame.scratch = std::move(scratch);
    m_frame.ratio = ratio;
    const QRectF bounds = shownBounds();
    // The extra row and column allow for bounds that do not start on a cell's edge. For a width of
    // 800 the bounds run from -60 to 860: the cells start at -2 and there are 29 + 1 = 30 of them.
    m_frame.cells = QRect(int(std::floor(bounds.left() / kCell)), int(std::floor(bounds.top() / kCell)),
        int(std::ceil(bounds.width() / kCell)) + 1, int(std::ceil(bounds.height() / kCell)) + 1);
    const size_t cellCount = size_t(m_frame.cells.width()) * size_t(m_frame.cells.height());
    m_frame.tips.resize(cellCount);
    m_frame.titles.resize(cellCount);

    std::vector<const Entry *> pins;
    pins.reserve(m_entries.size());
    const auto consider = [&](const Entry &entry) {
        // Reset for every pin, on the screen or not: the old frame was dropped without pinLeaving,
        // so these flags may be left from it.
        entry.shown = false;
        entry.titled = false;
        if (!entry.annotation.coordinate.isValid())
            return;
        const QPointF tip = tipOf(entry);
        if (!bounds.contains(tip))
            return;
        entry.tip = tip;
        entry.shown = true;
        // In drawing order: the selected pin comes last.
        forCells(QRectF(tip, QSizeF(0, 0)), [&](size_t cell) {
            // Appending keeps the cell sorted, since pins come by growing id and the selected one
            // last.
            m_frame.tips[cell].push_back({ tip, drawOrder(entry.id), &entry });
        });
        pins.push_back(&entry);
        placeTitle(entry, false);
    };
    for (const auto &[id, entry] : m_entries) {
        if (id != m_selected)
            consider(entry);
    }
    if (const Entry *selected = find(m_selected))
        consider(*selected);

    // Sized in device pixels: 400 by 300 at ratio 2 gives 800 by 600. With the ratio set on the
    // image, painting still uses the widget's coordinates.
    m_frame.image = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_frame.image.setDevicePixelRatio(ratio);
    QPainter painter;
    beginFramePainter(painter, m_frame.image, widgetPainter);
    paintMap(painter, pins);
    painter.end();
    // A frame of an animated zoom draws the base map another way: the view at rest is drawn anew.
    m_frame.valid = !isAnimating();
}

// Draws again only the pixels marked dirty since the last paint. The pins that matter are gathered
// from the cells, taken from the top down until no dirty pixel is left open, then drawn from the
// bottom up.
void MapView::repaintDirty(const QPainter &widgetPainter)
{
    // Must come first, because titles that appear or vanish here add to the dirty pixels.
    settleTitles();
    const QRegion clip = m_frame.dirty & QRegion(rect());
    m_frame.dirty = QRegion();
    if (clip.isEmpty())
        return;
    // The pins whose balloon or title lies on what is drawn again: a balloon lies at most a
    // marker's height above its tip and a little below it; a title drawn is found where it lies.
    const qreal side = MapMarkerPainter::markerRect({}, true).width() / 2 + 6;
    const qreal above = MapMarkerPainter::markerRect({}, true).height() + 8;
    // One flag a cell, so that a cell near several dirty rectangles is still walked only once.
    std::vector<bool> cellsToLook(m_frame.tips.size());
    const QRect near = clip.boundingRect();
    std::vector<std::pair<quint64, const Entry *>> titles;
    for (const QRect &area : clip) {
        // The search reaches down by a balloon's height, since a balloon stands above its tip: a
        // tip well below the changed pixels may still have its balloon on them.
        forCells(QRectF(area).adjusted(-side, -8, side, above), [&](size_t cell) { cellsToLook[cell] = true; });
        forCells(QRectF(area), [&](size_t cell) {
            for (const Frame::Title &title : m_frame.titles[cell]) {
                if (clip.intersects(labelExtent(title.label)))
                    titles.emplace_back(title.order, title.entry);
            }
        });
    }
    // Topmost first, to match the walk below. A title is listed in every cell it touches, so the
    // copies are removed.
    std::sort(titles.begin(), titles.end(), std::greater<>());
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());

    // The cells' pins merged from the top down, one cursor a cell. A cell whose pins' balloons
    // cannot reach a pixel still open is dropped: everything left in it is hidden.
    struct Cursor {
        quint64 order; // of the pin the cursor stands on
        size_t cell;
        size_t left; // pins not taken yet, from the cell's start
        QRect reach; // all the balloons of the cell's tips may touch
    };
    std::vector<Cursor> cursors;
    for (size_t cell = 0; cell < cellsToLook.size(); ++cell) {
        const std::vector<Frame::Tip> &tips = m_frame.tips[cell];
        if (!cellsToLook[cell] || tips.empty())
            continue;
        const QPointF corner((m_frame.cells.left() + int(cell % size_t(m_frame.cells.width()))) * kCell,
            (m_frame.cells.top() + int(cell / size_t(m_frame.cells.width()))) * kCell);
        // The balloons at two opposite corners of the cell, joined, hold those of every tip in
        // between. The larger selected size is used for all pins.
        const QRect reach = balloonExtent(corner, true) | balloonExtent(corner + QPointF(kCell, kCell), true);
        cursors.push_back({ tips.back().order, cell, tips.size(), reach });
    }
    const auto lower = [](const Cursor &a, const Cursor &b) { return a.order < b.order; };
    std::make_heap(cursors.begin(), cursors.end(), lower);

    OpaqueCover cover(size());
    // Pixels outside the dirty region count as covered from the start, so a balloon is kept only
    // for what it shows within it.
    cover.coverAllBut(clip);
    QRect open = cover.openBounds(near);
    LookPixels looks(m_frame.ratio);
    std::vector<Layer> layers; // from the top down
    size_t nextTitle = 0;
    while (!open.isEmpty()) {
        const quint64 tipOrder = cursors.empty() ? 0 : cursors.front().order;
        const quint64 titleOrder = nextTitle < titles.size() ? titles[nextTitle].first : 0;
        if (tipOrder == 0 && titleOrder == 0)
            break;
        const Frame::Tip *tip = nullptr;
        // The higher order goes first, and an equal one means a pin's balloon and title, taken in
        // one turn. With tips 9 and 7 and titles 9 and 5, the turns are pin 9 with both, the
        // balloon of 7, then the title of 5 alone.
        if (tipOrder >= titleOrder) {
            std::pop_heap(cursors.begin(), cursors.end(), lower);
            Cursor &cursor = cursors.back();
            const std::vector<Frame::Tip> &tips = m_frame.tips[cursor.cell];
            // Tips are sorted, so the cell's topmost pin not taken yet is at its end.
            tip = &tips[--cursor.left];
            if (cursor.left > 0) {
                // The cursor now stands on the next pin down and goes back into the heap with that
                // pin's order; a cell with none left is dropped.
                cursor.order = tips[cursor.left - 1].order;
                std::push_heap(cursors.begin(), cursors.end(), lower);
            } else {
                cursors.pop_back();
            }
        }
        const bool titleFound = titleOrder >= tipOrder;
        const Entry &entry = titleFound ? *titles[nextTitle++].second : *tip->entry;
        bool balloon = false;
        if (tip) {
            const bool selected = tip->order == std::numeric_limits<quint64>::max();
            const QRect extent = balloonExtent(tip->tip, selected);
            if (!(near.intersects(extent) && clip.intersects(extent)) && !titleFound)
                continue; // neither its balloon nor its title lies on the changed pixels
            const MapMarkerPainter::BalloonPixels &pixels = looks.of(entry.annotation, selected);
            const QPoint origin = MapMarkerPainter::balloonOrigin(entry.tip, selected);
            // Only a balloon that reaches a pixel still open can show.
            if (open.intersects(pixels.touchedBounds.translated(origin)) && !cover.covers(origin, pixels.touched)) {
                balloon = true;
                // Only now, after the test: a balloon must not be hidden by its own pixels.
                cover.add(origin, pixels.opaque);
                const QRect before = open;
                open = cover.openBounds(open);
                if (open != before) {
                    // Fewer open pixels may leave whole cells with nothing to show. Erasing breaks
                    // the heap's order, so it is made again afterwards.
                    std::erase_if(cursors, [&](const Cursor &c) { return !c.reach.intersects(open); });
                    std::make_heap(cursors.begin(), cursors.end(), lower);
                }
            }
        }
        layers.push_back({ &entry, balloon });
    }
    std::reverse(layers.begin(), layers.end());
    // Drawn on a copy of the whole screen and copied back within the changed pixels: a thin
    // outline stroked under a clip ends its segments at the clip and shades them a little
    // differently, so everything but the base map is drawn unclipped, as on a full paint.
    if (m_frame.scratch.size() != m_frame.image.size()) {
        // Made again only when the frame's size has changed. Outside the clip it keeps remains of
        // earlier repaints, which do not reach the frame because the copy below is clipped.
        m_frame.scratch = QImage(m_frame.image.size(), m_frame.image.format());
        m_frame.scratch.setDevicePixelRatio(m_frame.ratio);
    }
    {
        // The block ends this painter before the scratch image is read below.
        QPainter painter;
        beginFramePainter(painter, m_frame.scratch, widgetPainter);
        paintLayers(painter, &clip, layers);
    }
    QPainter painter;
    painter.begin(&m_frame.image);
    // Replaces the old pixels instead of blending the new ones over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(clip);
    painter.drawImage(QPointF(0, 0), m_frame.scratch);
}

void MapView::paintMap(QPainter &painter, const std::vector<const Entry *> &pins)
{
    // A balloon whose every pixel lies under the opaque part of balloons drawn after it would be
    // painted over entirely: it is left out, so a map of many thousands of pins draws only the
    // few thousand that show. Found from the top down.
    OpaqueCover cover(size());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    LookPixels looks(ratio);
    std::vector<Layer> layers;
    // Backwards, from the pin drawn last, so that `cover` holds just the balloons lying above the
    // one being tested.
    for (size_t i = pins.size(); i-- > 0;) {
        const Entry &entry = *pins[i];
        const bool selected = entry.id == m_selected;
        const MapMarkerPainter::BalloonPixels &pixels = looks.of(entry.annotation, selected);
        const QPoint origin = MapMarkerPainter::balloonOrigin(entry.tip, selected);
        const bool balloon = !cover.covers(origin, pixels.touched);
        if (balloon)
            cover.add(origin, pixels.opaque);
        // Added even when the balloon is hidden, since the title hangs below the tip and may still
        // show.
        layers.push_back({ &entry, balloon });
        // Once balloons drawn later cover every pixel, the pins below them show nothing at all.
        if (cover.complete())
            break;
    }
    std::reverse(layers.begin(), layers.end());
    paintLayers(painter, nullptr, layers);
}

// Draws the ground, then balloons and titles from the bottom up, then the attribution over all of
// them. `clip` limits only the ground; null means the whole widget.
void MapView::paintLayers(QPainter &painter, const QRegion *clip, const std::vector<Layer> &layers)
{
    if (clip)
        painter.setClipRegion(*clip);
    // The image may be new and without content, or hold an earlier picture, so it is filled before
    // anything is drawn with transparency.
    painter.fillRect(rect(), OfflineBaseMap::oceanColor());
    paintTiles(painter);
    painter.setClipping(false);
    for (const Layer &layer : layers) {
        const Entry &entry = *layer.entry;
        const MapAnnotation &a = entry.annotation;
        if (layer.balloon)
            MapMarkerPainter::paintBalloon(painter, entry.tip, a.tint, a.glyph, entry.id == m_selected);
        if (entry.titled)
            MapMarkerPainter::paintTitle(painter, m_titleSizes.rect(entry.tip, *entry.titleWidth), a.title);
    }
    paintAttribution(painter);
}

void MapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Kept widths hold for one font only. When the painter's font differs, they are all dropped,
    // together with the widest one, and the frame is built anew.
    if (m_titleSizes.base() != painter.font()) {
        m_titleSizes = MapMarkerPainter::TitleSizes(painter.font());
        for (const auto &[id, entry] : m_entries)
            entry.titleWidth.reset();
        m_frame.valid = false;
        m_frame.widest = 0;
    }
    // The ratio the map is drawn at, which a grab into another device may change.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // A kept frame serves only at the same ratio and size. When nothing is dirty, repaintDirty
    // returns early and the picture is simply copied to the widget.
    if (!m_frame.valid || m_frame.ratio != ratio || m_frame.image.size() != size() * ratio)
        buildFrame(painter, ratio);
    else
        repaintDirty(painter);
    painter.drawImage(QPointF(0, 0), m_frame.image);
}

void MapView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::FontChange)
        invalidateFrame();
    QWidget::changeEvent(event);
}

void MapView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Stops a moving map first, so that the pin found under the mouse stays there.
    stopAnimation();
    m_pressPoint = m_lastPoint = event->position();
    m_pressedPin = annotationAt(event->position());
    if (m_pressedPin) {
        m_gesture = Gesture::pressedPin;
        // The distance from the mouse to the tip is kept while dragging, so the pin does not jump.
        // Pressed at (100, 80) with the tip at (100, 100), the offset is (0, 20), and moving the
        // mouse to (150, 90) puts the tip at (150, 110).
        m_grabOffset = *annotationPoint(m_pressedPin) - event->position();
        // Kept for cancelDrag, which puts the pin back here.
        m_dragStartCoordinate = find(m_pressedPin)->annotation.coordinate;
    } else {
        m_gesture = Gesture::pressedMap;
    }
    event->accept();
}

void MapView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    // Until the mouse has gone the platform's drag distance, a press still counts as a click.
    const bool beyondThreshold = (point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance();
    switch (m_gesture) {
    case Gesture::pressedPin:
        if (!beyondThreshold)
            break;
        if (find(m_pressedPin)->annotation.draggable) {
            m_gesture = Gesture::draggingPin;
            Q_EMIT annotationDragStarted(m_pressedPin);
        } else {
            m_gesture = Gesture::panning; // a fixed pin does not stop the map from moving
        }
        [[fallthrough]];
    case Gesture::draggingPin:
    case Gesture::panning:
        if (m_gesture == Gesture::draggingPin) {
            const MapCoordinate coordinate = m_viewport.coordinateForPoint(point + m_grabOffset);
            Entry &entry = *find(m_pressedPin);
            // Only the pin's own pixels and the titles near it are drawn again; the frame stays
            // valid during a drag.
            pinLeaving(entry);
            entry.annotation.coordinate = coordinate;
            pinArriving(entry);
            update();
            // Sent last, with a copy of the coordinate: a handler may remove the pin, and `entry`
            // must not be used after that.
            Q_EMIT annotationDragMoved(m_pressedPin, coordinate);
        } else {
            m_viewport.panBy(point - m_lastPoint);
            viewportChanged();
        }
        break;
    case Gesture::pressedMap:
        if (beyondThreshold) {
            m_gesture = Gesture::panning;
            // Measured from the press and not from the last move, so the distance below the
            // threshold is made up and the grabbed place stays under the mouse.
            m_viewport.panBy(point - m_pressPoint);
            viewportChanged();
        }
        break;
    case Gesture::none:
    case Gesture::ignoring: break;
    }
    m_lastPoint = point;
}

void MapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The state is cleared before any signal goes out, so a handler that changes or removes pins
    // finds no gesture under way.
    const Gesture gesture = std::exchange(m_gesture, Gesture::none);
    const MapAnnotationId pin = std::exchange(m_pressedPin, 0);
    switch (gesture) {
    case Gesture::pressedPin: selectAnnotation(pin); break;
    case Gesture::draggingPin:
        if (const Entry *entry = find(pin))
            Q_EMIT annotationDragEnded(pin, entry->annotation.coordinate);
        break;
    case Gesture::pressedMap:
        // A click on the open map takes the highlight off, as platform maps do; the owners
        // hear of selections only.
        if (m_selected) {
            invalidateFrame();
            m_selected = 0;
        }
        break;
    case Gesture::panning:
    case Gesture::none:
    case Gesture::ignoring: break;
    }
}

void MapView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The double-click belongs to the owner: no zoom, no pan, and the release that follows is
    // not a click.
    m_gesture = Gesture::ignoring;
    m_pressedPin = 0;
    Q_EMIT mapDoubleClicked(m_viewport.coordinateForPoint(event->position()));
    event->accept();
}

void MapView::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 for one notch of a common wheel: a value of 240 is two notches and raises the
    // zoom by 1. Finer devices give fractions.
    const double notches = event->angleDelta().y() / 120.0;
    // A purely sideways wheel, or one turned while a pin is dragged, is left to the parent widget.
    if (notches == 0 || m_gesture == Gesture::draggingPin) {
        event->ignore();
        return;
    }
    stopAnimation();
    // Zooms around the mouse rather than the middle of the widget.
    m_viewport.zoomAround(event->position(), m_viewport.zoom() + notches * kWheelZoomPerNotch);
    viewportChanged();
    event->accept();
}

// Puts the dragged pin back where it was pressed. The button is still down, so the gesture becomes
// `ignoring`: further moves and the release then do nothing.
void MapView::cancelDrag()
{
    if (Entry *entry = find(m_pressedPin)) {
        pinLeaving(*entry);
        entry->annotation.coordinate = m_dragStartCoordinate;
        pinArriving(*entry);
    }
    const MapAnnotationId pin = std::exchange(m_pressedPin, 0);
    m_gesture = Gesture::ignoring;
    update();
    Q_EMIT annotationDragCancelled(pin);
}

void MapView::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape is taken only during a drag; otherwise it goes on to the base class.
        if (m_gesture == Gesture::draggingPin) {
            cancelDrag();
            return;
        }
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        stopAnimation();
        // Rounds first, so keys land on whole levels: from 4.3, plus goes to 5 and minus to 3.
        m_viewport.zoomAround(centre, std::round(m_viewport.zoom()) + 1);
        viewportChanged();
        return;
    case Qt::Key_Minus:
        stopAnimation();
        m_viewport.zoomAround(centre, std::round(m_viewport.zoom()) - 1);
        viewportChanged();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        stopAnimation();
        // panBy moves the map's content, as in a drag, so the left key moves it to the right and
        // the view goes left.
        const double dx = event->key() == Qt::Key_Left ? kKeyPanPixels
            : event->key() == Qt::Key_Right            ? -kKeyPanPixels
                                                       : 0;
        const double dy = event->key() == Qt::Key_Up ? kKeyPanPixels
            : event->key() == Qt::Key_Down           ? -kKeyPanPixels
                                                     : 0;
        m_viewport.panBy({ dx, dy });
        viewportChanged();
        return;
    }
    default: break;
    }
    QWidget::keyPressEvent(event);
}
