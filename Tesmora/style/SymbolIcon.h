#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Icons by symbol name ("sparkles", "gearshape.fill"), drawn from the bundled SVGs in one colour
// at whatever size and pixel ratio they are asked for.
class SymbolIcon {
public:
    // An icon in `color`; a null icon for a name the icon table does not know.
    static QIcon icon(const QString &symbolName, const QColor &color);
    // The icon drawn `logicalSize` pixels square at `devicePixelRatio`.
    static QPixmap pixmap(
        const QString &symbolName, const QColor &color, int logicalSize, qreal devicePixelRatio = 1.0);
};
