// Writes the offline base map: land polygons (filled, their outlines are the coastlines) and the
// borders between countries, from Natural Earth 1:50m as packaged by world-atlas.
//
//   cd tools/basemap && npm install && node make-basemap.mjs ../../data/basemap-50m.bin
//
// Layout before compression (little-endian, varints are LEB128, signed values zigzag-encoded):
//   "TBM1", varint scale (units per degree),
//   varint polygonCount, per polygon: varint ringCount, per ring: varint pointCount, points,
//   varint lineCount, per line: varint pointCount, points.
// A point is the zigzag delta of longitude and latitude (in units) from the previous point of
// the same ring or line, the first from (0, 0). Consecutive equal points are dropped.
// The file is zlib-compressed behind a 4-byte big-endian length, the form qUncompress reads.
import fs from "node:fs";
import zlib from "node:zlib";
import { createRequire } from "node:module";
import * as topojson from "topojson-client";

const require = createRequire(import.meta.url);
const land = require("world-atlas/land-50m.json");
const countries = require("world-atlas/countries-50m.json");
const out = process.argv[2];
if (!out) {
    console.error("usage: node make-basemap.mjs OUTPUT");
    process.exit(2);
}

const scale = 1000; // 0.001 degree, about 110 m: finer than the 1:50m source
const bytes = [];
const varint = (v) => {
    do {
        let b = v & 0x7f;
        v = Math.floor(v / 128);
        if (v > 0) b |= 0x80;
        bytes.push(b);
    } while (v > 0);
};
const zigzag = (v) => (v >= 0 ? v * 2 : -v * 2 - 1);
const points = (coords) => {
    const q = [];
    for (const [lon, lat] of coords) {
        const p = [Math.round(lon * scale), Math.round(lat * scale)];
        const last = q[q.length - 1];
        if (!last || last[0] !== p[0] || last[1] !== p[1]) q.push(p);
    }
    varint(q.length);
    let px = 0, py = 0;
    for (const [x, y] of q) {
        varint(zigzag(x - px));
        varint(zigzag(y - py));
        px = x;
        py = y;
    }
};

const polygons = [];
for (const f of topojson.feature(land, land.objects.land).features) {
    const g = f.geometry;
    if (g.type === "Polygon") polygons.push(g.coordinates);
    else if (g.type === "MultiPolygon") polygons.push(...g.coordinates);
}
const borders = topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b);
const lines = borders.type === "MultiLineString" ? borders.coordinates : [borders.coordinates];

for (const c of "TBM1") bytes.push(c.charCodeAt(0));
varint(scale);
varint(polygons.length);
for (const rings of polygons) {
    varint(rings.length);
    rings.forEach(points);
}
varint(lines.length);
lines.forEach(points);

const raw = Buffer.from(bytes);
const header = Buffer.alloc(4);
header.writeUInt32BE(raw.length);
fs.writeFileSync(out, Buffer.concat([header, zlib.deflateSync(raw, { level: 9 })]));
console.log(`${polygons.length} polygons, ${lines.length} border lines, ${raw.length} bytes raw`);
