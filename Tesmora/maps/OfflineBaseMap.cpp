#include "Tesmora/maps/OfflineBaseMap.h"

#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/platform/Log.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

static void initMapResources()
{
    Q_INIT_RESOURCE(MapData);
}

namespace {

class Reader {
public:
    explicit Reader(const QByteArray &data)
        : m_data(data)
    {
    }

    bool failed() const { return m_failed; }

    quint64 varint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_data.size()) {
                m_failed = true;
                return 0;
            }
            const auto byte = static_cast<quint8>(m_data[m_pos++]);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_failed = true;
        return 0;
    }

    qint64 signedVarint()
    {
        const quint64 v = varint();
        return (v & 1) ? -qint64(v >> 1) - 1 : qint64(v >> 1);
    }

    // Guards the counts read from the file against running past its end.
    bool plausibleCount(quint64 count) const { return count <= quint64(m_data.size() - m_pos); }

    QByteArray bytes(int n)
    {
        if (m_pos + n > m_data.size()) {
            m_failed = true;
            return {};
        }
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

std::optional<QPolygonF> readPoints(Reader &reader, double scale)
{
    const quint64 count = reader.varint();
    if (reader.failed() || !reader.plausibleCount(count))
        return std::nullopt;
    QPolygonF points;
    points.reserve(qsizetype(count));
    qint64 x = 0, y = 0;
    for (quint64 i = 0; i < count; ++i) {
        x += reader.signedVarint();
        y += reader.signedVarint();
        if (reader.failed())
            return std::nullopt;
        const MapCoordinate c { double(y) / scale, double(x) / scale };
        if (!c.isValid())
            return std::nullopt;
        points.append(MapViewport::project(c));
    }
    return points;
}

// A ring across the date line jumps from one edge of the world to the other, and filled as it
// is it would paint a band right across the world. It is made continuous instead, running past
// the edge where the next copy of the world shows it. A ring that goes right round the world
// (Antarctica's) cannot be and is left as it is.
void joinAcrossTheDateLine(QPolygonF &ring)
{
    QPolygonF joined = ring;
    double shift = 0;
    for (qsizetype i = 1; i < ring.size(); ++i) {
        const double dx = ring[i].x() - ring[i - 1].x();
        if (dx > 0.5)
            shift -= 1;
        else if (dx < -0.5)
            shift += 1;
        joined[i].rx() += shift;
    }
    if (shift != 0)
        return;
    // Most of it inside the world, so that it is found where it mostly is.
    const double centre = joined.boundingRect().center().x();
    joined.translate(centre < 0 ? 1 : centre >= 1 ? -1 : 0, 0);
    ring = std::move(joined);
}

// Sutherland–Hodgman against one edge of an axis-aligned rectangle. For a filled ring the
// pieces that run along the edge are harmless: the caller clips a little outside the view.
template <typename Inside, typename Cross> QPolygonF clipEdge(const QPolygonF &in, Inside inside, Cross cross)
{
    QPolygonF out;
    if (in.isEmpty())
        return out;
    QPointF prev = in.last();
    bool prevIn = inside(prev);
    for (const QPointF &p : in) {
        const bool pIn = inside(p);
        if (pIn != prevIn)
            out.append(cross(prev, p));
        if (pIn)
            out.append(p);
        prev = p;
        prevIn = pIn;
    }
    return out;
}

QPolygonF clipRing(const QPolygonF &ring, const QRectF &r)
{
    auto atX = [](QPointF a, QPointF b, double x) {
        return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
    };
    auto atY = [](QPointF a, QPointF b, double y) {
        return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
    };
    QPolygonF p = clipEdge(
        ring, [&](QPointF q) { return q.x() >= r.left(); }, [&](QPointF a, QPointF b) { return atX(a, b, r.left()); });
    p = clipEdge(
        p, [&](QPointF q) { return q.x() <= r.right(); }, [&](QPointF a, QPointF b) { return atX(a, b, r.right()); });
    p = clipEdge(
        p, [&](QPointF q) { return q.y() >= r.top(); }, [&](QPointF a, QPointF b) { return atY(a, b, r.top()); });
    p = clipEdge(
        p, [&](QPointF q) { return q.y() <= r.bottom(); }, [&](QPointF a, QPointF b) { return atY(a, b, r.bottom()); });
    return p;
}

// Liang–Barsky: the part of segment a→b inside r, if any.
bool clipSegment(QPointF &a, QPointF &b, const QRectF &r)
{
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[] = { -dx, dx, -dy, dy };
    const double q[] = { a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y() };
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = a;
    a = start + QPointF(dx, dy) * t0;
    b = start + QPointF(dx, dy) * t1;
    return true;
}

// Unit square to widget pixels for one copy of the world, dropping points that would land on
// the pixel of the previous one: at low zoom most of the outline collapses that way.
class ToPixels {
public:
    ToPixels(double world, QPointF origin)
        : m_world(world)
        , m_origin(origin)
    {
    }
    QPointF operator()(QPointF unit) const { return unit * m_world - m_origin; }

    void addRing(QPainterPath &path, const QPolygonF &ring) const
    {
        QPolygonF out;
        out.reserve(ring.size());
        for (const QPointF &u : ring) {
            const QPointF p = (*this)(u);
            if (out.isEmpty() || std::abs(p.x() - out.last().x()) + std::abs(p.y() - out.last().y()) >= 0.75)
                out.append(p);
        }
        if (out.size() >= 3)
            path.addPolygon(out);
    }

private:
    double m_world;
    QPointF m_origin;
};

// Drops points closer than `tolerance` to the last one kept; a ring that collapses goes.
std::optional<QPolygonF> thinned(const QPolygonF &points, double tolerance, int minimum)
{
    QPolygonF out;
    for (const QPointF &p : points) {
        if (out.isEmpty() || std::abs(p.x() - out.last().x()) + std::abs(p.y() - out.last().y()) >= tolerance)
            out.append(p);
    }
    if (!points.isEmpty() && !(out.last() == points.last()))
        out.append(points.last());
    if (out.size() < minimum)
        return std::nullopt;
    return out;
}

} // namespace

const QList<OfflineBaseMap::Polygon> &OfflineBaseMap::polygons() const
{
    static const QList<Polygon> none;
    return m_levels.isEmpty() ? none : m_levels.last().polygons;
}

const QList<OfflineBaseMap::Line> &OfflineBaseMap::borders() const
{
    static const QList<Line> none;
    return m_levels.isEmpty() ? none : m_levels.last().borders;
}

const OfflineBaseMap::Level &OfflineBaseMap::levelFor(double zoom) const
{
    for (const Level &level : m_levels) {
        if (zoom < level.maxZoom)
            return level;
    }
    return m_levels.last();
}

const OfflineBaseMap &OfflineBaseMap::shipped()
{
    static const OfflineBaseMap map = [] {
        initMapResources();
        QFile file(QStringLiteral(":/maps/basemap-50m.bin"));
        std::optional<OfflineBaseMap> decoded;
        if (file.open(QIODevice::ReadOnly))
            decoded = decode(file.readAll());
        if (!decoded) {
            logLine(QStringLiteral("map: offline base map unreadable"));
            return OfflineBaseMap();
        }
        return *decoded;
    }();
    return map;
}

std::optional<OfflineBaseMap> OfflineBaseMap::decode(const QByteArray &compressed)
{
    if (compressed.size() < 4)
        return std::nullopt;
    // qUncompress trusts the length prefix for its allocation; the real file is a few hundred KB.
    const quint32 length = (quint8(compressed[0]) << 24) | (quint8(compressed[1]) << 16) | (quint8(compressed[2]) << 8)
        | quint8(compressed[3]);
    if (length > 64u * 1024 * 1024)
        return std::nullopt;
    const QByteArray data = qUncompress(compressed);
    if (data.isEmpty())
        return std::nullopt;
    Reader reader(data);
    if (reader.bytes(4) != "TBM1")
        return std::nullopt;
    const double scale = double(reader.varint());
    if (reader.failed() || scale <= 0)
        return std::nullopt;

    Level full { std::numeric_limits<double>::infinity(), {}, {} };
    const quint64 polygonCount = reader.varint();
    if (reader.failed() || !reader.plausibleCount(polygonCount))
        return std::nullopt;
    for (quint64 i = 0; i < polygonCount; ++i) {
        const quint64 ringCount = reader.varint();
        if (reader.failed() || !reader.plausibleCount(ringCount))
            return std::nullopt;
        Polygon polygon;
        for (quint64 r = 0; r < ringCount; ++r) {
            std::optional<QPolygonF> ring = readPoints(reader, scale);
            if (!ring)
                return std::nullopt;
            joinAcrossTheDateLine(*ring);
            // A hole goes with the copy of the outline it lies in.
            if (r > 0) {
                const double centre = ring->boundingRect().center().x();
                const double outer = polygon.bounds.center().x();
                ring->translate(centre - outer > 0.5 ? -1 : outer - centre > 0.5 ? 1 : 0, 0);
            }
            polygon.bounds = polygon.bounds.isNull() ? ring->boundingRect() : polygon.bounds | ring->boundingRect();
            polygon.rings.append(std::move(*ring));
        }
        full.polygons.append(std::move(polygon));
    }
    const quint64 lineCount = reader.varint();
    if (reader.failed() || !reader.plausibleCount(lineCount))
        return std::nullopt;
    for (quint64 i = 0; i < lineCount; ++i) {
        std::optional<QPolygonF> points = readPoints(reader, scale);
        if (!points)
            return std::nullopt;
        full.borders.append({ *points, points->boundingRect() });
    }

    OfflineBaseMap map;
    // About half a pixel at the zoom where each level stops being used.
    for (const double maxZoom : { 1.0, 2.0, 3.0, 4.5, 6.0 }) {
        const double tolerance = 0.5 / (MapViewport::tileSize * std::exp2(maxZoom));
        Level level { maxZoom, {}, {} };
        for (const Polygon &polygon : full.polygons) {
            Polygon thin;
            for (const QPolygonF &ring : polygon.rings) {
                if (std::optional<QPolygonF> t = thinned(ring, tolerance, 4))
                    thin.rings.append(std::move(*t));
            }
            if (!thin.rings.isEmpty()) {
                thin.bounds = polygon.bounds;
                level.polygons.append(std::move(thin));
            }
        }
        for (const Line &line : full.borders) {
            if (std::optional<QPolygonF> t = thinned(line.points, tolerance, 2))
                level.borders.append({ std::move(*t), line.bounds });
        }
        map.m_levels.append(std::move(level));
    }
    map.m_levels.append(std::move(full));
    return map;
}

QColor OfflineBaseMap::oceanColor()
{
    return QColor(0x14, 0x1a, 0x22);
}

QColor OfflineBaseMap::landColor()
{
    return QColor(0x2b, 0x31, 0x39);
}

void OfflineBaseMap::paint(QPainter &painter, const MapViewport &viewport) const
{
    paintArea(painter, viewport.zoom(), viewport.visibleWorldRect());
}

void OfflineBaseMap::paintArea(QPainter &painter, double zoom, const QRectF &visible) const
{
    const QRectF target(QPointF(0, 0), visible.size());
    painter.fillRect(target, oceanColor());
    if (m_levels.isEmpty())
        return;

    const double world = MapViewport::tileSize * std::exp2(zoom);
    const double margin = 4; // clip edges and their strokes stay outside the widget
    QPainterPath land;
    land.setFillRule(Qt::OddEvenFill);
    QPainterPath borders;
    QList<QPainterPath> pieces;

    // One copy more on each side for the land that runs past the world's edge.
    const int firstCopy = int(std::floor(visible.left() / world)) - 1;
    const int lastCopy = int(std::floor(visible.right() / world)) + 1;
    for (int copy = firstCopy; copy <= lastCopy; ++copy) {
        const double offset = copy * world;
        const QRectF clipPixels = visible.translated(-offset, 0).adjusted(-margin, -margin, margin, margin);
        const QRectF clip(clipPixels.topLeft() / world, clipPixels.bottomRight() / world);
        const ToPixels toPixels(world, visible.topLeft() - QPointF(offset, 0));

        const Level &level = levelFor(zoom);
        for (const Polygon &polygon : level.polygons) {
            // Islands smaller than a pixel or two only cost the rasteriser time.
            if (!polygon.bounds.intersects(clip)
                || (polygon.bounds.width() * world < 1.5 && polygon.bounds.height() * world < 1.5))
                continue;
            const bool inside = clip.contains(polygon.bounds);
            QPainterPath piece;
            piece.setFillRule(Qt::OddEvenFill);
            for (const QPolygonF &ring : polygon.rings)
                toPixels.addRing(piece, inside ? ring : clipRing(ring, clip));
            if (!piece.isEmpty()) {
                land.addPath(piece);
                pieces.append(piece);
            }
        }
        for (const Line &line : level.borders) {
            if (!line.bounds.intersects(clip))
                continue;
            bool drawing = false;
            for (qsizetype i = 1; i < line.points.size(); ++i) {
                QPointF a = line.points[i - 1], b = line.points[i];
                const bool aInside = clip.contains(a);
                if (!clipSegment(a, b, clip)) {
                    drawing = false;
                    continue;
                }
                if (!drawing || !aInside)
                    borders.moveTo(toPixels(a));
                borders.lineTo(toPixels(b));
                drawing = clip.contains(line.points[i]);
            }
        }
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Filled one polygon at a time, the coastlines stroked together after: one antialiased fill
    // of all the land costs the rasteriser six times as much at a world view.
    painter.setPen(Qt::NoPen);
    painter.setBrush(landColor());
    for (const QPainterPath &piece : pieces)
        painter.drawPath(piece);
    painter.setPen(QPen(QColor(0x4f, 0x5a, 0x66), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(land);
    painter.setPen(QPen(QColor(0x4a, 0x54, 0x60), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(borders);
    painter.restore();
}
