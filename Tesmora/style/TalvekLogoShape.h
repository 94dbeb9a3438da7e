#pragma once

#include <QPainterPath>
#include <QRectF>

// The maker's mark: a faceted diamond emblem above the maker's name in capitals, as one path for
// the caller to fill (odd-even, so the emblem's facets and the letters' counters stay open). The
// artwork lives in a 578-unit reference square; it is scaled by the shorter side of the rectangle
// and centred in it. Only the rectangle's size is used, not its origin.
class TalvekLogoShape {
public:
    static constexpr qreal kReferenceSide = 578;

    static QPainterPath path(const QRectF &rect);
    // The artwork in reference units, centred on (0, 0).
    static const QPainterPath &referencePath();
};
