#include "tests/support/ScreenTest.h"

#include "tests/support/ImageFixtures.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QWidget>

ScreenTest::ScreenTest()
    : store(dir.filePath(QStringLiteral("Tesmora.ini")), QSettings::IniFormat)
    , settings(&store, &credentials)
{
    // Nothing a screen does in a test leaves the machine: no tile server, and a geocoding
    // service address on loopback where nothing listens.
    settings.setMapTileUrl(QString());
    settings.setNominatimBaseUrl(QStringLiteral("http://127.0.0.1:9"));
}

ImageItem ScreenTest::photo(const QString &name, ProcessStatus status, QSize size)
{
    // A hue per name, so rows and thumbnails tell the photos apart.
    const int hue = int(qHash(name) % 360);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 140, 200));
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, size.height() * 2 / 3), size), QColor::fromHsv((hue + 40) % 360, 160, 120));
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 240));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(size.width() * 3 / 4, size.height() / 4), size.height() / 8, size.height() / 8);
    painter.end();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(ImageFixtures::writeJpeg(path, image)) << path.toStdString();
    ImageItem item(QUrl::fromLocalFile(path));
    item.status = status;
    return item;
}

QList<ImageItem> ScreenTest::photos(int count, ProcessStatus status)
{
    QList<ImageItem> items;
    for (int i = 0; i < count; ++i)
        items.append(photo(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), status));
    return items;
}

void ScreenTest::showOnScreen(QWidget &widget, QSize size)
{
    widget.resize(size);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

void ScreenTest::settle()
{
    // Each round runs what the one before posted.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void ScreenTest::retype(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}
