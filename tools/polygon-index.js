// Which of many polygons enclose a position, quickly enough for a million questions: used by
// make-gazetteer.js (whose places lie in which country's borders) and make-border-sample.js (the
// judge's borders). A polygon is { key, rings }, each ring a list of [longitude, latitude] that
// closes by itself; its rings enclose its ground by the even-odd rule, so holes count.
'use strict';

// Each polygon's edges are kept in bands of latitude over its own bounds: a horizontal ray from
// the position crosses only edges of its band.
const bandDegrees = 0.05;

function indexPolygon(polygon) {
    let south = Infinity, north = -Infinity, west = Infinity, east = -Infinity;
    for (const ring of polygon.rings) {
        for (const [lon, lat] of ring) {
            south = Math.min(south, lat);
            north = Math.max(north, lat);
            west = Math.min(west, lon);
            east = Math.max(east, lon);
        }
    }
    const bandCount = Math.max(1, Math.ceil((north - south) / bandDegrees));
    const bands = Array.from({ length: bandCount }, () => []);
    for (const ring of polygon.rings) {
        for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
            const a = ring[j], b = ring[i];
            const lo = Math.min(a[1], b[1]), hi = Math.max(a[1], b[1]);
            const first = Math.max(0, Math.floor((lo - south) / bandDegrees));
            const last = Math.min(bandCount - 1, Math.floor((hi - south) / bandDegrees));
            for (let k = first; k <= last; ++k)
                bands[k].push(a[0], a[1], b[0], b[1]);
        }
    }
    return { key: polygon.key, south, north, west, east, bands };
}

function encloses(p, lat, lon) {
    if (lat < p.south || lat > p.north || lon < p.west || lon > p.east)
        return false;
    const band = p.bands[Math.min(p.bands.length - 1, Math.floor((lat - p.south) / bandDegrees))];
    let inside = false;
    for (let i = 0; i < band.length; i += 4) {
        const ax = band[i], ay = band[i + 1], bx = band[i + 2], by = band[i + 3];
        if ((ay > lat) !== (by > lat) && lon < ax + (bx - ax) * (lat - ay) / (by - ay))
            inside = !inside;
    }
    return inside;
}

// The keys of the polygons that enclose the position, in the order given.
function makeLocator(polygons) {
    const indexed = polygons.map(indexPolygon);
    // Polygons by the whole degrees their bounds cover.
    const cells = new Map();
    indexed.forEach((p, n) => {
        for (let lat = Math.floor(p.south); lat <= Math.floor(p.north); ++lat) {
            for (let lon = Math.floor(p.west); lon <= Math.floor(p.east); ++lon) {
                const key = lat * 1000 + lon;
                (cells.get(key) || cells.set(key, []).get(key)).push(n);
            }
        }
    });
    return (lat, lon) => {
        const found = [];
        for (const n of cells.get(Math.floor(lat) * 1000 + Math.floor(lon)) || []) {
            if (encloses(indexed[n], lat, lon))
                found.push(indexed[n].key);
        }
        return found;
    };
}

module.exports = { makeLocator };
