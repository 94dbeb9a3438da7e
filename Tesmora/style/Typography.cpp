/*
 * Derives each font from the application's own, rounding the size to whole pixels, so 12.5 gives
 * 13.
 */
#include "Tesmora/style/Typography.h"

#include <QApplication>

#include <cmath>

namespace Typography {

QFont font(qreal size, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(int(std::lround(size)));
    f.setWeight(weight);
    return f;
}

} // namespace Typography
