#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPoint>
#include <QSize>

// HEIF files laid out box by box, around HEVC pictures libheif coded: for the files no encoder
// writes (items sharing their data, units behind lengths of other sizes, overlays, items without
// `ispe`).
struct HeifFixtures {
    static QByteArray box(QByteArrayView type, const QByteArray &payload);
    static QByteArray fullBox(QByteArrayView type, int version, quint32 flags, const QByteArray &payload);
    static QByteArray ispe(QSize size);

    // A single picture's `hvcC` box (whole) and its coded data, from a HEIC libheif wrote with no
    // metadata (its "mdat" holds only that data).
    struct Coded {
        QByteArray hvcC;
        QByteArray data;
    };
    static Coded coded(const QByteArray &heic);
    // The units of an `hvcC` box's arrays of the given NAL type (33: sequence parameter sets).
    static QList<QByteArray> units(const QByteArray &hvcC, int type);
    // The `hvcC` box naming another length size (1 to 4) for the units of the item's data.
    static QByteArray withLengthSize(QByteArray hvcC, int lengthSize);
    // The units one after another, each behind its length in `lengthSize` bytes.
    static QByteArray framed(const QList<QByteArray> &units, int lengthSize = 4);

    // A grid's or an overlay's description of its canvas (16-bit sides); an overlay's places each
    // of its pictures at an offset.
    static QByteArray gridDescriptor(int rows, int columns, QSize canvas);
    static QByteArray overlayDescriptor(QSize canvas, const QList<QPoint> &offsets);

    // Item n (from 1) is items[n - 1]; item 1 is the primary one.
    struct Item {
        QByteArray type = {};
        // Places in Layout::properties.
        QList<int> properties = {};
        // Its own data, in "mdat" or in "idat"; or, with `sharedLength` above 0, the range of
        // Layout::shared it names.
        QByteArray data = {};
        bool inIdat = false;
        qint64 sharedOffset = 0;
        qint64 sharedLength = 0;
        bool hidden = false;
        // The items a grid or overlay is made of.
        QList<quint32> from = {};
    };
    struct Layout {
        // Whole boxes, in "ipco".
        QList<QByteArray> properties;
        QList<Item> items;
        // Data at the start of "mdat" that items may share.
        QByteArray shared;
    };
    static QByteArray heif(const Layout &layout);
};
