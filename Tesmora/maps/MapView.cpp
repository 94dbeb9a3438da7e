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
    explicit OpaqueCover(QSize size)
        : m_width(std::max(0, size.width()))
        , m_height(std::max(0, size.height()))
        , m_words((m_width + 63) / 64)
        , m_bits(size_t(m_words) * size_t(m_height), 0)
    {
    }

    // Whether every pixel of `runs`, placed at `origin`, is covered where it lies on the widget.
    bool covers(QPoint origin, const QList<MapMarkerPainter::PixelRun> &runs) const
    {
        for (const MapMarkerPainter::PixelRun &run : runs) {
            const int y = origin.y() + run.y;
            if (y < 0 || y >= m_height)
                continue;
            if (!spanSet(y, std::max(0, origin.x() + run.x0), std::min(m_width, origin.x() + run.x1)))
                return false;
        }
        return true;
    }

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
                m_bits[size_t(y) * size_t(m_words) + size_t(word)] |= mask(x % 64, end - word * 64);
                x = end;
            }
        }
    }

private:
    // Bits [from, to) of a word, 0 <= from < to <= 64.
    static quint64 mask(int from, int to)
    {
        const quint64 upTo = to == 64 ? ~quint64(0) : (quint64(1) << to) - 1;
        return upTo & ~((quint64(1) << from) - 1);
    }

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
    int m_words;
    std::vector<quint64> m_bits;
};

} // namespace

MapView::MapView(QWidget *parent)
    : QWidget(parent)
    , m_tiles(kTileCacheCount)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_viewport.setRegion({ { 20, 0 }, 140, 360 });
}

MapView::~MapView() = default;

void MapView::setTileLoader(TileLoader *loader)
{
    if (m_loader == loader)
        return;
    delete m_loader;
    m_tiles.clear();
    m_loader = loader;
    if (m_loader) {
        m_loader->setParent(this);
        connect(m_loader, &TileLoader::tileLoaded, this, &MapView::onTileLoaded);
    }
    update();
}

bool MapView::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void MapView::stopAnimation()
{
    if (m_animation)
        m_animation->stop();
}

void MapView::viewportChanged()
{
    update();
    Q_EMIT regionChanged();
}

bool MapView::setRegion(const MapRegion &region, bool animated)
{
    if (!region.isValid())
        return false;
    stopAnimation();
    MapViewport target = m_viewport;
    target.setRegion(region);
    const int duration = Animations::duration(animationMs);
    if (!animated || duration == 0 || size().isEmpty() || !isVisible()) {
        m_viewport = target;
        viewportChanged();
        return true;
    }
    const QPointF from = MapViewport::project(m_viewport.center());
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
    m_animation->disconnect(this);
    m_animation->setDuration(duration);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &value) {
        const double t = value.toDouble();
        if (t >= 1) {
            m_viewport.setCenter(finalCenter);
            m_viewport.setZoom(toZoom);
        } else {
            const MapCoordinate c = MapViewport::unproject(from + (to - from) * t);
            m_viewport.setCenter({ c.latitude, MapViewport::wrapLongitude(c.longitude) });
            m_viewport.setZoom(fromZoom + (toZoom - fromZoom) * t);
        }
        viewportChanged();
    });
    m_animation->start();
    return true;
}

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

MapView::Entry *MapView::find(MapAnnotationId id)
{
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

const MapView::Entry *MapView::find(MapAnnotationId id) const
{
    return const_cast<MapView *>(this)->find(id);
}

MapAnnotationId MapView::addAnnotation(const MapAnnotation &annotation)
{
    if (!annotation.coordinate.isValid())
        return 0;
    const MapAnnotationId id = m_nextId++;
    m_entries.emplace_hint(m_entries.end(), id, Entry { id, annotation, std::nullopt, std::nullopt, {} });
    update();
    return id;
}

bool MapView::removeAnnotation(MapAnnotationId id)
{
    if (m_entries.erase(id) == 0)
        return false;
    if (m_pressedPin == id) {
        m_pressedPin = 0;
        if (m_gesture == Gesture::pressedPin || m_gesture == Gesture::draggingPin)
            m_gesture = Gesture::ignoring;
    }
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
    entry->annotation.coordinate = coordinate;
    update();
    return true;
}

bool MapView::setAnnotationText(MapAnnotationId id, const QString &title, const QString &subtitle)
{
    Entry *entry = find(id);
    if (!entry)
        return false;
    entry->annotation.title = title;
    entry->titleWidth.reset();
    entry->annotation.subtitle = subtitle;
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

MapAnnotationId MapView::annotationAt(const QPointF &point) const
{
    // Drawn last, so found first: the selected pin, then the others from the top down.
    if (const std::optional<QPointF> tip = annotationPoint(m_selected)) {
        if (MapMarkerPainter::markerRect(*tip, true).contains(point))
            return m_selected;
    }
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

void MapView::selectAnnotation(MapAnnotationId id)
{
    if (!find(id))
        return;
    m_selected = id;
    update();
    Q_EMIT annotationSelected(id);
}

void MapView::onTileLoaded(const TileKey &key, const QImage &image)
{
    m_tiles.insert(key, new QImage(image));
    update();
}

void MapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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

void MapView::paintTiles(QPainter &painter)
{
    if (!m_loader) {
        paintBaseMap(painter);
        return;
    }
    const int z = std::clamp(int(std::lround(m_viewport.zoom())), 0, 19);
    const int n = 1 << z;
    const double tilePixels = m_viewport.worldSize() / n;
    const QRectF visible = m_viewport.visibleWorldRect();
    const int x0 = int(std::floor(visible.left() / tilePixels));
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
            slots.append({ { z, ((tx % n) + n) % n, ty }, rect, std::hypot(d.x(), d.y()) });
        }
    }
    std::sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.distance < b.distance; });

    QRegion covered;
    QList<TileKey> wanted;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(tilePixels - MapViewport::tileSize) > 0.01);
    for (const Slot &slot : slots) {
        if (const QImage *image = m_tiles.object(slot.key)) {
            painter.drawImage(slot.rect, *image);
            covered += slot.rect.toAlignedRect();
            continue;
        }
        wanted.append(slot.key);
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
    m_loader->setWantedTiles(wanted);

    const QRegion uncovered = QRegion(rect()) - covered;
    if (!uncovered.isEmpty()) {
        painter.save();
        painter.setClipRegion(uncovered);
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
    painter.fillRect(box, QColor(0, 0, 0, 150));
    painter.setPen(QColor(255, 255, 255, 210));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

void MapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OfflineBaseMap::oceanColor());
    paintTiles(painter);

    if (m_titleSizes.base() != painter.font()) {
        m_titleSizes = MapMarkerPainter::TitleSizes(painter.font());
        for (const auto &[id, entry] : m_entries)
            entry.titleWidth.reset();
    }
    const QRectF bounds = QRectF(rect()).adjusted(-60, -60, 60, 60);
    const double world = m_viewport.worldSize();
    const QPointF centre = m_viewport.centerWorldPixel();
    const QPointF half(m_viewport.size().width() / 2, m_viewport.size().height() / 2);
    // Where each pin's tip lies on screen, with its projection kept between frames: the
    // projection's logarithm was most of what a crowded map's pin cost before it was drawn.
    const auto tipOf = [&](const Entry &entry) {
        if (!entry.unit || !(entry.unitOf == entry.annotation.coordinate)) {
            entry.unit = MapViewport::project(entry.annotation.coordinate);
            entry.unitOf = entry.annotation.coordinate;
        }
        QPointF p = *entry.unit * world;
        // The copy of the repeated world nearest the centre.
        p.rx() -= std::round((p.x() - centre.x()) / world) * world;
        return p - centre + half;
    };
    struct Shown {
        const Entry *entry;
        QPointF tip;
        bool selected;
        bool balloon;
    };
    std::vector<Shown> shown;
    shown.reserve(m_entries.size());
    const auto consider = [&](const Entry &entry, bool selected) {
        if (!entry.annotation.coordinate.isValid())
            return;
        const QPointF tip = tipOf(entry);
        if (bounds.contains(tip))
            shown.push_back({ &entry, tip, selected, true });
    };
    for (const auto &[id, entry] : m_entries) {
        if (id != m_selected)
            consider(entry, false);
    }
    if (const Entry *selected = find(m_selected))
        consider(*selected, true);

    // A balloon whose every pixel lies under the opaque part of balloons drawn after it would be
    // painted over entirely: it is left out, so a map of many thousands of pins draws only the
    // few thousand that show. Found from the top down.
    OpaqueCover cover(size());
    // The ratio the balloons are drawn at, which a grab into another device may change.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const MapAnnotation &a = it->entry->annotation;
        const MapMarkerPainter::BalloonPixels &pixels
            = MapMarkerPainter::balloonPixels(a.tint, a.glyph, it->selected, ratio);
        const QPoint origin = MapMarkerPainter::balloonOrigin(it->tip, it->selected);
        it->balloon = !cover.covers(origin, pixels.touched);
        if (it->balloon)
            cover.add(origin, pixels.opaque);
    }

    // Titles that would lie on a title already drawn are left out, so a crowded map stays
    // legible and quick; the labels drawn are kept by cells of the screen for that check, the
    // cells past its edges holding what lies beyond them.
    constexpr int kCell = 64;
    const QRect cells(int(std::floor(bounds.left() / kCell)), int(std::floor(bounds.top() / kCell)),
        int(std::ceil(bounds.width() / kCell)) + 1, int(std::ceil(bounds.height() / kCell)) + 1);
    std::vector<QVarLengthArray<QRectF, 2>> titles(size_t(cells.width()) * size_t(cells.height()));
    const auto cellsOf = [&cells](const QRectF &r, auto visit) {
        const int x0 = std::clamp(int(std::floor(r.left() / kCell)), cells.left(), cells.right());
        const int x1 = std::clamp(int(std::floor(r.right() / kCell)), cells.left(), cells.right());
        const int y0 = std::clamp(int(std::floor(r.top() / kCell)), cells.top(), cells.bottom());
        const int y1 = std::clamp(int(std::floor(r.bottom() / kCell)), cells.top(), cells.bottom());
        for (int cy = y0; cy <= y1; ++cy) {
            for (int cx = x0; cx <= x1; ++cx)
                visit(size_t(cy - cells.top()) * size_t(cells.width()) + size_t(cx - cells.left()));
        }
    };
    const auto isFree = [&](const QRectF &label) {
        bool free = true;
        cellsOf(label, [&](size_t cell) {
            for (const QRectF &other : titles[cell])
                free = free && !other.intersects(label);
        });
        return free;
    };
    // Every label is at least this wide and centred on its tip: one that lies on a drawn title
    // at this width does at its own too, and its text need not be measured.
    const qreal narrowest = m_titleSizes.width(QString());
    for (const Shown &pin : shown) {
        const MapAnnotation &a = pin.entry->annotation;
        if (pin.balloon)
            MapMarkerPainter::paintBalloon(painter, pin.tip, a.tint, a.glyph, pin.selected);
        if (a.title.isEmpty())
            continue;
        if (!pin.selected && !isFree(m_titleSizes.rect(pin.tip, narrowest)))
            continue;
        if (!pin.entry->titleWidth)
            pin.entry->titleWidth = m_titleSizes.width(a.title);
        const QRectF label = m_titleSizes.rect(pin.tip, *pin.entry->titleWidth);
        if (!isFree(label) && !pin.selected)
            continue;
        cellsOf(label, [&](size_t cell) { titles[cell].append(label); });
        MapMarkerPainter::paintTitle(painter, label, a.title);
    }
    paintAttribution(painter);
}

void MapView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    stopAnimation();
    m_pressPoint = m_lastPoint = event->position();
    m_pressedPin = annotationAt(event->position());
    if (m_pressedPin) {
        m_gesture = Gesture::pressedPin;
        m_grabOffset = *annotationPoint(m_pressedPin) - event->position();
        m_dragStartCoordinate = find(m_pressedPin)->annotation.coordinate;
    } else {
        m_gesture = Gesture::pressedMap;
    }
    event->accept();
}

void MapView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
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
            find(m_pressedPin)->annotation.coordinate = coordinate;
            update();
            Q_EMIT annotationDragMoved(m_pressedPin, coordinate);
        } else {
            m_viewport.panBy(point - m_lastPoint);
            viewportChanged();
        }
        break;
    case Gesture::pressedMap:
        if (beyondThreshold) {
            m_gesture = Gesture::panning;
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
            m_selected = 0;
            update();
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
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || m_gesture == Gesture::draggingPin) {
        event->ignore();
        return;
    }
    stopAnimation();
    m_viewport.zoomAround(event->position(), m_viewport.zoom() + notches * kWheelZoomPerNotch);
    viewportChanged();
    event->accept();
}

void MapView::cancelDrag()
{
    if (Entry *entry = find(m_pressedPin))
        entry->annotation.coordinate = m_dragStartCoordinate;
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
        if (m_gesture == Gesture::draggingPin) {
            cancelDrag();
            return;
        }
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        stopAnimation();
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
