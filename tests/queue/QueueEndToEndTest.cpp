/*
 * Runs the program's main window against fake analysis and place services, once to check the
 * metadata of the saved files and once to render a reviewed queue to a PNG. Each test first
 * scripts the two services and the settings, writes generated JPEGs with album, and only then
 * opens the window and sends it a folder drop. From there control alternates between a simulated
 * action and a wait, because import, analysis and saving finish later through the event loop.
 * Assertions compare what the row widgets show with the items held by the shared manager.
 */
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/ThumbnailLoader.h"
#include "Tesmora/queue/CertaintyThresholdPanel.h"
#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/queue/QueueDropArea.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/queue/QueueRowView.h"
#include "Tesmora/queue/RowButton.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/AnalysisFixture.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// The whole window as a user works it: real photos dropped as a folder, analysed by the
// loopback Gemini, placed by the loopback Nominatim, reviewed in the rows and saved to files.
class QueueEndToEndTest : public AnalysisFixture {
protected:
    // The window goes first, so its widgets are already destroyed while waitForEnd runs. The
    // manager and settings it was built on come from the base fixture and outlive this body.
    ~QueueEndToEndTest() override
    {
        window.reset();
        waitForEnd();
    }

    // A landscape of its own colours, so each file has its own content and thumbnail.
    static QImage landscape(int index)
    {
        QImage image(640, 420, QImage::Format_RGB32);
        // Steps of 47 degrees keep neighbouring files far apart on the colour wheel: indexes 0 to
        // 3 give hues 0, 47, 94 and 141. 47 shares no factor with 360, so a hue first repeats at
        // index 360.
        const int hue = index * 47 % 360;
        QPainter painter(&image);
        // The gradient ends at y 280; below that Qt's default pad spread continues the last colour
        // down to the bottom edge.
        QLinearGradient sky(0, 0, 0, 280);
        sky.setColorAt(0, QColor::fromHsv(hue, 120, 235));
        sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 250));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor::fromHsv((hue + 90) % 360, 150, 110));
        painter.setPen(Qt::NoPen);
        // The centre lies 40 pixels below the 420 pixel image, so only the top of the ellipse
        // shows, from y 260 down, as a hill. It moves right with the index while the sun moves
        // left.
        painter.drawEllipse(QPoint(160 + index * 40, 460), 420, 200);
        painter.setBrush(QColor(255, 230, 150));
        painter.drawEllipse(QPoint(480 - index * 20, 90), 40, 40);
        // Painting is ended explicitly so that no painter is still active on the image when it is
        // returned.
        painter.end();
        return image;
    }

    // A file's picture depends on its position in names, not on the name itself. The folder is the
    // same on every call, so a second call in one test would add to the first album.
    QString album(const QStringList &names)
    {
        const QString folder = dir.filePath(QStringLiteral("album"));
        QDir().mkpath(folder);
        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE(ImageFixtures::writeJpeg(folder + QLatin1Char('/') + names.at(i), landscape(i)));
        return folder;
    }

    ProcessView &openWindow()
    {
        TesmoraApp::applyAppearance(*qApp);
        window = std::make_unique<MainView>(manager, settings);
        window->resize(1200, 860);
        window->show();
        // EXPECT is used in the helpers that return a value, because gtest's ASSERT macros only
        // compile in functions returning void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        auto *view = qobject_cast<ProcessView *>(window->currentScreen());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    // What a file manager's drag of `folder` delivers to the queue.
    static void dropFolder(QWidget *target, const QString &folder)
    {
        // The data can live on the stack because sendEvent delivers synchronously: both handlers
        // have returned before it is destroyed.
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(folder) });
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
    }

    static void settle()
    {
        // Handling one event can post another, such as a layout request after a label change, so a
        // single pass might leave the widgets half updated.
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // The checks make a hidden or disabled button fail here, not later as a missing effect. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    static void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    // exiftool's numeric reading of one tag, empty when the file has none.
    static QString tag(const QString &file, const QString &name)
    {
        QProcess exiftool;
        exiftool.start(
            QStringLiteral("exiftool"), { QStringLiteral("-s3"), QStringLiteral("-n"), QLatin1Char('-') + name, file });
        EXPECT_TRUE(exiftool.waitForFinished(30000));
        return QString::fromUtf8(exiftool.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<MainView> window;
};

} // namespace

TEST_F(QueueEndToEndTest, DropProcessReviewAndSaveWritesTheDatesAndPlacesIntoTheFiles)
{
    // Every photo gets the same verdict, so the expected rows do not depend on the order in which
    // the calls arrive.
    gemini.setResponder([](const FakeGeminiService::Call &) {
        return FakeGeminiService::answer(verdict(QStringLiteral("1991-05-01"), 90, QStringLiteral("Rome"), 90));
    });
    // The name must match the place in the verdict, since the coordinates shown in the rows come
    // from this entry.
    nominatim.addPlace(QStringLiteral("Rome"), QStringLiteral("41.8933"), QStringLiteral("12.4829"),
        QStringLiteral("Roma, Lazio, Italia"));
    settings.setOverwriteOriginals(false);
    settings.setOutputFolderPath(dir.filePath(QStringLiteral("out")));
    const QString folder =
        album({ QStringLiteral("beach.jpg"), QStringLiteral("forum.jpg"), QStringLiteral("tower.jpg") });

    ProcessView &view = openWindow();
    ASSERT_TRUE(view.dropArea()->showsDropZone());
    dropFolder(view.dropArea(), folder);
    // Waiting for the count alone could end while the import is still finishing, so both
    // conditions are needed.
    ASSERT_TRUE(processEventsUntil([&] { return manager.imageItems().size() == 3 && !manager.isImporting(); }));
    settle();
    QueueListView *list = view.queueList();
    ASSERT_TRUE(list->isVisible());
    // Looks the row up afresh by item id each time, so no row pointer is kept across runs that may
    // change the list.
    auto row = [&](int index) { return list->rowView(manager.imageItems().at(index).id()); };
    ASSERT_NE(row(0), nullptr);
    EXPECT_EQ(row(0)->fileNameLabel()->label(), QStringLiteral("beach.jpg"));
    EXPECT_EQ(row(0)->dateButton()->label(), QStringLiteral("Pending..."));

    click(view.runButton());
    ASSERT_TRUE(waitForEnd());
    settle();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row(i)->statusBadge()->label(), QStringLiteral("AI Analysis Done"));
        EXPECT_EQ(row(i)->dateButton()->label(), QStringLiteral("1991-05-01"));
        EXPECT_EQ(row(i)->placeButton()->label(), QStringLiteral("Rome"));
        EXPECT_EQ(row(i)->coordinateButton(0)->label(), QStringLiteral("41.8933, 12.4829"));
        EXPECT_TRUE(manager.imageItems().at(i).saveDate);
    }

    // The forum's date is not to be written.
    click(row(1)->saveDateSwitch());
    // Confirms that the click reached the model before saving, as the loop above saw this flag on.
    EXPECT_FALSE(manager.imageItems().at(1).saveDate);
    click(view.certaintyPanel()->compactSaveButton());
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(row(1)->statusBadge()->label(), QStringLiteral("Completed"));
    EXPECT_TRUE(row(1)->revealButton()->isVisible());

    for (int i = 0; i < 3; ++i) {
        const ImageItem &item = manager.imageItems().at(i);
        SCOPED_TRACE(item.fileName().toStdString());
        ASSERT_EQ(item.status, ProcessStatus::completed);
        // Stops the test before outputURL is dereferenced below.
        ASSERT_TRUE(item.outputURL);
        const QString written = item.outputURL->toLocalFile();
        EXPECT_TRUE(written.startsWith(dir.filePath(QStringLiteral("out"))));
        EXPECT_NEAR(tag(written, QStringLiteral("GPSLatitude")).toDouble(), 41.8933, 1e-4);
        EXPECT_NEAR(tag(written, QStringLiteral("GPSLongitude")).toDouble(), 12.4829, 1e-4);
        // EXIF separates date parts with colons, so 1991-05-01 is expected as 1991:05:01. The
        // prefix tested below accepts months 01 to 09 of that year.
        const QString date = tag(written, QStringLiteral("DateTimeOriginal"));
        if (i == 1)
            EXPECT_TRUE(date.isEmpty()) << date.toStdString();
        else
            EXPECT_TRUE(date.startsWith(QStringLiteral("1991:0"))) << date.toStdString();
    }
}

TEST_F(QueueEndToEndTest, ScreenshotOfAReviewedQueue)
{
    const QString shots = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    // A variable that is set but empty also skips the test, before a window is opened.
    if (shots.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    struct Verdict {
        const char *date;
        int dateCertainty;
        const char *place;
        int locationCertainty;
    };
    // Mixes full dates, a bare year, a year with month and a "null" date of certainty 0, with
    // certainties from low to high, so the picture shows varied rows.
    const Verdict verdicts[] = {
        { "1991-05-01", 92, "Rome", 88 },
        { "1988", 55, "Lake Bled", 71 },
        { "1994-08-14", 85, "Rome", 93 },
        { "null", 0, "Lake Bled", 40 },
        { "1979-12", 68, "Rome", 90 },
        { "1991-05-02", 90, "Rome", 86 },
    };
    std::atomic<int> next { 0 };
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        // The counter wraps, so a seventh call would receive the first verdict again.
        const Verdict &v = verdicts[next++ % 6];
        QJsonObject answer =
            verdict(QString::fromLatin1(v.date), v.dateCertainty, QString::fromLatin1(v.place), v.locationCertainty);
        answer.insert(QStringLiteral("dateExplanation"), QStringLiteral("Film colours and the cars in the street"));
        return FakeGeminiService::answer(answer);
    });
    nominatim.addPlace(QStringLiteral("Rome"), QStringLiteral("41.8933"), QStringLiteral("12.4829"),
        QStringLiteral("Roma, Lazio, Italia"));
    nominatim.addPlace(QStringLiteral("Lake Bled"), QStringLiteral("46.3636"), QStringLiteral("14.0938"),
        QStringLiteral("Blejsko jezero"));
    // One request at a time keeps the calls in sequence, which lets the counter hand out the
    // verdicts in queue order.
    settings.setMaxConcurrentRequests(1);
    const QString folder =
        album({ QStringLiteral("IMG_1001.jpg"), QStringLiteral("IMG_1002.jpg"), QStringLiteral("IMG_1003.jpg"),
            QStringLiteral("IMG_1004.jpg"), QStringLiteral("IMG_1005.jpg"), QStringLiteral("IMG_1006.jpg") });
    ProcessView &view = openWindow();
    dropFolder(view.dropArea(), folder);
    ASSERT_TRUE(processEventsUntil([&] { return manager.imageItems().size() == 6 && !manager.isImporting(); }));
    settle();
    click(view.runButton());
    ASSERT_TRUE(waitForEnd());
    settle();
    // One the user marked for deletion, one with a hint.
    manager.updateItemMetadata(manager.imageItems().at(3).id(), std::nullopt, false, true,
        manager.imageItems().at(3).detectedPlace, manager.imageItems().at(3).saveLocation, false,
        manager.imageItems().at(3).latitude, manager.imageItems().at(3).longitude,
        manager.imageItems().at(3).geocodedPlace);
    // Item 1 is the photo meant to receive the Lake Bled verdict, so the hint suits its place.
    manager.updateItemHint(manager.imageItems().at(1).id(), QStringLiteral("Honeymoon, Slovenia"));
    // Thumbnails arrive after the rows do, so the grab waits until each visible row has an image;
    // settling inside the condition lets pending updates land between checks.
    ASSERT_TRUE(processEventsUntil([&] {
        settle();
        const auto rows = view.queueList()->visibleRows();
        return std::all_of(
            rows.begin(), rows.end(), [](QueueRowView *r) { return !r->thumbnailButton()->image().isNull(); });
    }));
    settle();
    QDir().mkpath(shots);
    // save returns false when the file cannot be written, which fails the test instead of leaving
    // no picture unnoticed.
    ASSERT_TRUE(window->grab().save(shots + QStringLiteral("/queue-reviewed.png")));
}
