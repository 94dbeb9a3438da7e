#include "Tesmora/style/BrandResources.h"
#include "Tesmora/style/TesmoraLogoView.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// A null image when the path is empty (the build carries no such resource) or not a valid SVG.
QImage renderSvg(const QString &path, int side)
{
    if (path.isEmpty())
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

QImage paintLogoAt(int side, qreal logoSize)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const qreal offset = (side - logoSize) / 2;
    painter.translate(offset, offset);
    TesmoraLogoView::paintLogo(painter, logoSize, 0);
    painter.end();
    return image;
}

// Pixels where any channel differs by more than antialiasing explains.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const int diff = std::max({ std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha()) });
            if (diff > 48)
                ++count;
        }
    }
    return count;
}

// The SVGs are written by tools/make-app-icon; a logo changed in code alone shows up here.
TEST(BrandIcons, SidebarIconIsTheLogoFillingItsSquare)
{
    const QImage icon = renderSvg(BrandResources::appIconPath(), 200);
    ASSERT_FALSE(icon.isNull());
    EXPECT_LT(differingPixels(icon, paintLogoAt(200, 200)), 200 * 200 / 200);
}

TEST(BrandIcons, WindowIconIsTheLogoWithAMarginAllRound)
{
    // 104 units of logo on a 128-unit canvas.
    const QImage icon = renderSvg(BrandResources::windowIconPath(), 256);
    ASSERT_FALSE(icon.isNull());
    EXPECT_LT(differingPixels(icon, paintLogoAt(256, 208)), 256 * 256 / 200);
    for (int i = 0; i < 256; i += 5) {
        for (const QPoint p : { QPoint(i, 0), QPoint(i, 255), QPoint(0, i), QPoint(255, i), QPoint(i, 20) })
            EXPECT_EQ(icon.pixelColor(p).alpha(), 0) << p.x() << "," << p.y();
    }
    EXPECT_EQ(icon.pixelColor(128, 30).rgba(), TesmoraLogoView::navyColor().rgba()); // inside the square's top edge
}

} // namespace
