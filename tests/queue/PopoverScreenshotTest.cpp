/*
 * Opens the popovers of the queue screen over a real main window filled with made-up photos and
 * writes PNG pictures of them into the directory an environment variable names. The fixture sets
 * up the queue, the settings and then the window, and the test bodies reach the screen through
 * `view`. Three tests end in `save`, which joins the grabs of window and popover; the WebP test
 * writes its two grabs separately. The assertions check that widgets appear, loading ends and
 * files get written; the pictures are not compared with anything.
 */
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/queue/BatchEditPopover.h"
#include "Tesmora/queue/EditMetadataPopover.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/queue/QueueRowView.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

namespace {

// Each popover open over the queue screen of a real window, the popup drawn into the window's
// image where it stands on the screen.
class PopoverScreenshotTest : public ScreenTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, as does the failed assertion at its
        // end, so the bodies use `window` and `view` without checking them for null.
        if (screenshotDir().isEmpty())
            GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
        TesmoraApp::applyAppearance(*qApp);
        QList<ImageItem> items = photos(8, ProcessStatus::analyzed);
        const char *places[] = { "Rome", "Florence", "Venice", "Naples", "Milan", "Turin", "Siena", "Pisa" };
        // `places` is read with the same index, so it needs an entry for each photo. Item 3, for
        // example, gets Naples, 4 May 1991 and the coordinates 43.01, 11.87: spread-out values,
        // not the city's real position.
        for (int i = 0; i < items.size(); ++i) {
            ImageItem &item = items[i];
            item.detectedDate = QDateTime(QDate(1991, 5, 1 + i), QTime(0, 0), Qt::UTC);
            item.detectedDateString = item.detectedDate->toString(QStringLiteral("yyyy-MM-dd"));
            item.dateCertainty = 80;
            item.detectedPlace = QString::fromLatin1(places[i]);
            item.geocodedPlace = item.detectedPlace.value() + QStringLiteral(", Italy");
            item.latitude = 41.9 + i * 0.37;
            item.longitude = 12.5 - i * 0.21;
            item.locationCertainty = 70;
            item.saveDate = item.saveLocation = true;
        }
        items[0].hint = QStringLiteral("Family trip, spring");
        manager.setImageItems(items);
        settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Home"), 52.520008, 13.404954) });
        window = std::make_unique<MainView>(manager, settings);
        showOnScreen(*window, { 1200, 780 });
        settle();
        view = qobject_cast<ProcessView *>(window->currentScreen());
        ASSERT_NE(view, nullptr);
    }

    // The assertion at the end leaves only this function, not the calling test, so the tests call
    // it as their last step.
    void save(Popover &popover, const QString &name)
    {
        settle();
        QPixmap shot = window->grab();
        QPainter painter(&shot);
        // The window's grab holds only its own widgets, so the popup has to be painted in. Its
        // corner goes through screen coordinates: a popover at 300,200 over a window at 100,50
        // lands at 200,150 in the picture. What reaches past the window is cut off.
        painter.drawPixmap(window->mapFromGlobal(popover.mapToGlobal(QPoint(0, 0))), popover.grab());
        painter.end();
        QDir().mkpath(screenshotDir());
        ASSERT_TRUE(shot.save(screenshotDir() + QLatin1Char('/') + name));
    }

    // Empty both when the variable is unset and when it is set to nothing; SetUp skips in either
    // case.
    static QString screenshotDir() { return qEnvironmentVariable("TESMORA_SCREENSHOT_DIR"); }

    // Destroyed before the members of the base class, so the window is gone before the `manager`
    // and `settings` it was built with.
    std::unique_ptr<MainView> window;
    ProcessView *view = nullptr;
};

} // namespace

TEST_F(PopoverScreenshotTest, ScreenshotEditMetadataPopover)
{
    EditMetadataPopover *popover =
        EditMetadataPopover::open(view->checkResultsButton(), manager, settings, manager.imageItems()[0].id());
    ASSERT_NE(popover, nullptr);
    save(*popover, QStringLiteral("edit-popover.png"));
}

TEST_F(PopoverScreenshotTest, ScreenshotBatchEditPopover)
{
    const QList<ImageItem> &items = manager.imageItems();
    BatchEditPopover *popover = BatchEditPopover::open(
        view->checkResultsButton(), manager, settings, { items[1].id(), items[2].id(), items[4].id() });
    // Both choices make the popover grow; `save` settles the layout before it takes the grabs.
    popover->dateActionPicker()->segment(BatchEditPopover::setDate)->click();
    popover->locationActionPicker()->segment(BatchEditPopover::setCoordinates)->click();
    save(*popover, QStringLiteral("batch-popover.png"));
}

TEST_F(PopoverScreenshotTest, ScreenshotPreviewOfABottomRow)
{
    // The window fills the screen; the last row it shows wholly holds a big portrait photo.
    const QRect available = window->screen()->availableGeometry();
    const QSize screens[] = { { 1600, 1000 }, { 1024, 700 } };
    if (std::find(std::begin(screens), std::end(screens), available.size()) == std::end(screens))
        GTEST_SKIP() << "taken on xvfb screens of 1600x1000 and 1024x700 (-s \"-screen 0 1600x1000x24\")";
    window->setGeometry(available);
    settle();
    QueueListView *list = view->queueList();
    const QRect listArea(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
    // Ends as the last row that lies wholly inside the viewport. With rows 100 high in a viewport
    // of 450, rows 0 to 3 fit and the fifth is cut, so the result is 3; -1 means that none fits.
    int bottom = -1;
    const QList<QueueRowView *> rows = list->visibleRows();
    for (int i = 0; i < rows.size(); ++i) {
        if (listArea.contains(QRect(rows[i]->mapToGlobal(QPoint(0, 0)), rows[i]->size())))
            bottom = i;
    }
    ASSERT_GE(bottom, 0);
    QList<ImageItem> items = manager.imageItems();
    ImageItem big = photo(QStringLiteral("IMG_8000.jpg"), ProcessStatus::analyzed, { 4000, 6000 });
    const QUuid bigId = big.id();
    // The index of a visible row serves as an index into the queue, which holds while the list
    // stands at its top and shows the items in queue order.
    big.detectedDate = items[bottom].detectedDate;
    big.detectedDateString = items[bottom].detectedDateString;
    items[bottom] = big;
    manager.setImageItems(items);
    settle();
    // Looked up anew by id, since `rows` was collected before the queue changed.
    QueueRowView *row = list->rowView(bigId);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->thumbnailButton(), Qt::LeftButton);
    ImagePreviewPopover *preview = list->previewPopover();
    ASSERT_NE(preview, nullptr);
    // Waits for loading to end in whatever state, so a failed load is reported by the next
    // assertion instead of using up the wait.
    ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
    ASSERT_EQ(preview->state(), ImagePreviewPopover::State::shown);
    settle();
    EXPECT_TRUE(available.contains(preview->geometry()));
    save(*preview, QStringLiteral("preview-bottom-row-%1x%2.png").arg(available.width()).arg(available.height()));
}

TEST_F(PopoverScreenshotTest, ScreenshotPreviewOfALargeWebpScan)
{
    // An album page scanned to 8000 x 6000, past what Qt's WebP reader decodes at all.
    QImage page(8000, 6000, QImage::Format_RGB32);
    page.fill(QColor(232, 222, 198));
    QPainter painter(&page);
    const QColor photos[] = { QColor(70, 110, 160), QColor(160, 120, 70), QColor(90, 140, 90), QColor(150, 80, 90) };
    for (int i = 0; i < 4; ++i) {
        // Two columns and two rows: `i % 2` picks the column, `i / 2` the row. Print 3 starts at
        // 4200,3200 and ends at 7400,5500, so it stays on the page with its white border of 60.
        const QRect print(600 + (i % 2) * 3600, 500 + (i / 2) * 2700, 3200, 2300);
        painter.fillRect(print.adjusted(-60, -60, 60, 60), Qt::white);
        painter.fillRect(print, photos[i]);
        painter.setBrush(photos[i].lighter(160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(print.center() + QPoint(700, -400), 500, 500);
    }
    // Painting has to end before the image is read for writing.
    painter.end();
    const QString path = dir.filePath(QStringLiteral("album-page-1958.webp"));
    ASSERT_TRUE(ImageFixtures::writeWebp(path, page));
    QList<ImageItem> items = manager.imageItems();
    ImageItem scan(QUrl::fromLocalFile(path));
    scan.status = ProcessStatus::pending;
    items.insert(0, scan);
    manager.setImageItems(items);
    settle();

    QueueRowView *row = view->queueList()->rowView(scan.id());
    ASSERT_NE(row, nullptr);
    // The thumbnail arrives after the row does; a grab taken earlier would show the row without
    // its picture.
    ASSERT_TRUE(processEventsUntil([&] { return !row->thumbnailButton()->image().isNull(); }));
    settle();
    QDir().mkpath(screenshotDir());
    ASSERT_TRUE(window->grab().save(screenshotDir() + QStringLiteral("/large-webp-row.png")));

    QTest::mouseClick(row->thumbnailButton(), Qt::LeftButton);
    ImagePreviewPopover *preview = view->queueList()->previewPopover();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
    ASSERT_EQ(preview->state(), ImagePreviewPopover::State::shown);
    settle();
    // The popover alone: at up to 1200 x 900 it is larger than the window it opens over.
    ASSERT_TRUE(preview->grab().save(screenshotDir() + QStringLiteral("/large-webp-preview.png")));
}
