/*
 * Checks the whole settings screen: the order of its cards, the cache clearing buttons, the spend
 * tracker, the processing switches and the performance controls. The fixture pairs a real cache in
 * a temporary folder with a view that reads the entry count when it is shown, so a test normally
 * fills the cache first. Confirmations go through a scripted presenter whose answer is queued
 * before the click and which records what was asked. Tests that depend on number formats change
 * the default locale, which is global to the process, and set the C locale afterwards.
 */
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/settings/CostSpendCard.h"
#include "Tesmora/settings/PerformanceEconomyCard.h"
#include "Tesmora/settings/ProcessingBehaviourCard.h"
#include "Tesmora/settings/SettingsCard.h"
#include "Tesmora/workspace/MainView.h"
#include "tests/support/ScreenTest.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

namespace {

// A result with both the date half and the place half filled and marked as analysed, so that
// clearing one half can be told apart from losing the other.
GeminiResult answer()
{
    GeminiResult r;
    r.date = QStringLiteral("1987-06-14");
    r.dateCertainty = 90;
    r.place = QStringLiteral("Lisbon, Portugal");
    r.locationCertainty = 80;
    r.latitude = 38.72;
    r.longitude = -9.14;
    r.dateAnalyzed = true;
    r.locationAnalyzed = true;
    return r;
}

class SettingsViewTest : public ScreenTest {
protected:
    SettingsViewTest()
        : cache(dir.filePath(QStringLiteral("cache/metadata_cache.sqlite")))
    {
    }

    // Keys run from "hash-0" to "hash-" and count - 1. A test that reads "hash-3" therefore needs
    // a count of at least 4.
    void fillCache(int count)
    {
        for (int i = 0; i < count; ++i)
            cache.set(QStringLiteral("hash-%1").arg(i), answer());
    }

    // Call this after fillCache(): the count is read when the view comes on screen, and later
    // writes to the cache do not show by themselves.
    SettingsView &showView()
    {
        view = std::make_unique<SettingsView>(settings, cache);
        showOnScreen(*view, { 900, 720 });
        return *view;
    }

    // Usable only after showView(), which creates the view.
    PerformanceEconomyCard &performance() const { return *view->performanceEconomyCard(); }

    // Scrolls the control into view first, as a user would.
    void click(QWidget *control)
    {
        view->ensureWidgetVisible(control);
        settle();
        // A check box takes clicks on its box and label only, not on the rest of its row.
        const bool box = qobject_cast<QCheckBox *>(control) != nullptr;
        // A null point makes QTest click the centre. For a check box in a wide row that could miss
        // both box and label, so the click goes 8 pixels in from the left at half height.
        QTest::mouseClick(control, Qt::LeftButton, {}, box ? QPoint(8, control->height() / 2) : QPoint());
    }

    // Declared before the view, so it is destroyed after it; the view works on this cache by
    // reference.
    CacheManager cache;
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST_F(SettingsViewTest, HeadingAndCardsInTheirOrder)
{
    showView();
    const auto labels = view->findChildren<QLabel *>(QStringLiteral("settingsTitle"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("Configuration Settings"));
    QStringList titles;
    // Starts below zero so that a first card at y = 0 passes. After that each card must lie
    // strictly lower than the one before, which ties the list order to what is seen on screen.
    int lastY = -1;
    for (QWidget *card : view->cards()) {
        // The cast is unchecked, so every widget in cards() has to be a SettingsCard.
        titles << static_cast<SettingsCard *>(card)->title();
        EXPECT_GT(card->y(), lastY);
        lastY = card->y();
    }
    EXPECT_EQ(titles,
        (QStringList { QStringLiteral("AI Provider & Model Setup"), QStringLiteral("Favourite Places"),
            QStringLiteral("Destination Settings"),
            QStringLiteral("Performance & Economy"), QStringLiteral("Processing Behaviour"),
            QStringLiteral("AI Cost & Spend Tracker") }));
}

TEST_F(SettingsViewTest, AnEmptyCacheShowsNoEntriesAndNoClearCanBeAsked)
{
    showView();
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("0 cached entries"));
    // With nothing to clear, the buttons are disabled, so no confirmation can be reached.
    for (QPushButton *clear :
        { performance().clearDateButton(), performance().clearLocationButton(), performance().clearAllButton() })
        EXPECT_FALSE(clear->isEnabled()) << clear->text().toStdString();
}

TEST_F(SettingsViewTest, EachClearAsksFirstAndACancelChangesNothing)
{
    fillCache(5);
    showView();
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("5 cached entries"));
    // The buttons belong to the view made above, so the cases must be built after showView().
    struct Case {
        QPushButton *button;
        QString title;
        QString confirmLabel;
        QString message;
    };
    const Case cases[] = {
        { performance().clearDateButton(), QStringLiteral("Clear Date Cache?"), QStringLiteral("Clear Date Cache"),
            QStringLiteral("This will remove the date fields from all cached entries. Location data will be preserved. "
                           "Future analysis will re-detect dates for these images.") },
        { performance().clearLocationButton(), QStringLiteral("Clear Location Cache?"),
            QStringLiteral("Clear Location Cache"),
            QStringLiteral("This will remove the location fields from all cached entries. Date data will be "
                           "preserved. Future analysis will re-detect locations for these images.") },
        { performance().clearAllButton(), QStringLiteral("Clear All Cache?"), QStringLiteral("Clear All Cache"),
            QStringLiteral("This will remove all cached AI analysis results (5 entries). Future analysis will "
                           "re-query the Gemini API for these images.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        dialogs.nextAnswer(false);
        click(c.button);
        settle();
        ASSERT_FALSE(dialogs.confirmations().isEmpty());
        // The presenter keeps earlier confirmations, so the newest one belongs to this pass of the
        // loop.
        const DialogPresenter::Confirmation &asked = dialogs.confirmations().last();
        EXPECT_EQ(asked.title, c.title);
        EXPECT_EQ(asked.confirmLabel, c.confirmLabel);
        EXPECT_EQ(asked.cancelLabel, QStringLiteral("Cancel"));
        EXPECT_EQ(asked.message, c.message);
        EXPECT_TRUE(asked.destructive);
        // Nothing may change on a cancel: the count in the cache, a sample entry with both its
        // halves, and the count held by the view are all compared.
        EXPECT_EQ(cache.cacheCount(), 5);
        const std::optional<GeminiResult> entry = cache.get(QStringLiteral("hash-0"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->date, answer().date);
        EXPECT_EQ(entry->place, answer().place);
        EXPECT_EQ(view->cacheEntryCount(), 5);
    }
}

TEST_F(SettingsViewTest, ClearingDatesOrPlacesKeepsTheEntriesAndTheCount)
{
    fillCache(5);
    showView();
    dialogs.nextAnswer(true);
    click(performance().clearDateButton());
    settle();
    std::optional<GeminiResult> entry = cache.get(QStringLiteral("hash-3"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->date);
    // The flag must be present and false, which is not the same as an unset optional.
    EXPECT_EQ(entry->dateAnalyzed, std::optional<bool>(false));
    EXPECT_EQ(entry->place, QStringLiteral("Lisbon, Portugal"));
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("5 cached entries"));

    dialogs.nextAnswer(true);
    click(performance().clearLocationButton());
    settle();
    entry = cache.get(QStringLiteral("hash-3"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->place);
    EXPECT_FALSE(entry->latitude);
    EXPECT_EQ(entry->locationAnalyzed, std::optional<bool>(false));
    // Even with both halves cleared the entries themselves remain, so the count is still 5 and
    // there is still something for Clear All to remove.
    EXPECT_EQ(cache.cacheCount(), 5);
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("5 cached entries"));
    EXPECT_TRUE(performance().clearAllButton()->isEnabled());
}

TEST_F(SettingsViewTest, ClearingAllNamesTheCountAsAPlainNumberAndShowsZeroAtOnce)
{
    // Grouping separators would read "1.234" here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // More than a thousand entries, so that a formatter using the locale would add a separator.
    fillCache(1234);
    showView();
    dialogs.nextAnswer(true);
    click(performance().clearAllButton());
    settle();
    // Set back before the first ASSERT, which would leave the test on failure and carry the German
    // locale into later tests.
    QLocale::setDefault(QLocale::c());
    ASSERT_EQ(dialogs.confirmations().size(), 1);
    EXPECT_TRUE(dialogs.confirmations().first().message.contains(QStringLiteral("(1234 entries)")));
    EXPECT_EQ(cache.cacheCount(), 0);
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("0 cached entries"));
    // The buttons follow the new count of zero without the screen being shown again.
    EXPECT_FALSE(performance().clearDateButton()->isEnabled());
    EXPECT_FALSE(performance().clearAllButton()->isEnabled());
}

TEST_F(SettingsViewTest, TheCountIsReadEachTimeTheScreenComesOnScreen)
{
    fillCache(1);
    showView();
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("1 cached entries"));
    // Written straight to the cache, past the screen: the cache now holds two entries while the
    // screen still shows the one it read when shown.
    cache.set(QStringLiteral("later"), answer());
    settle();
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("1 cached entries"));
    dialogs.nextAnswer(true);
    click(performance().clearAllButton());
    settle();
    // The message uses the count the screen is showing, so question and label agree even though
    // the cache has one more entry.
    EXPECT_TRUE(dialogs.confirmations().first().message.contains(QStringLiteral("(1 entries)")));

    fillCache(3);
    // The clear emptied the cache, so the three new entries are the full count. Hiding and showing
    // makes the view read it, and the label is right at once, with no settle() in between.
    view->hide();
    view->show();
    EXPECT_EQ(performance().cacheCountText()->text(), QStringLiteral("3 cached entries"));
}

TEST_F(SettingsViewTest, TheSettingsTabShowsTheScreenAfreshEachTime)
{
    MainView window(manager, settings);
    showOnScreen(window);
    window.setActiveTab(ActiveTab::settings);
    settle();
    auto *screen = qobject_cast<SettingsView *>(window.currentScreen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isVisible());
    window.setActiveTab(ActiveTab::processQueue);
    settle();
    window.setActiveTab(ActiveTab::settings);
    // The screen is fetched again after the change of tab instead of using the earlier pointer.
    // There is no settle() before the check, so it sees the state right after the switch.
    auto *again = qobject_cast<SettingsView *>(window.currentScreen());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->aiProviderCard()->ollamaRunning());
    EXPECT_TRUE(dialogs.confirmations().isEmpty());
}

TEST_F(SettingsViewTest, SpendIsShownInDollarsAndFollowsEveryChange)
{
    // Fixes the decimal and grouping marks that the expected texts below rely on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    showView();
    QLabel *spend = view->costSpendCard()->spendText();
    // At least two decimals are shown, and more where the amount has them: 1.5 is padded to $1.50,
    // 0.0123 keeps four, and 0.1234567 is rounded to five. Amounts above a thousand are grouped.
    const std::pair<double, const char *> cases[] = { { 0, "$0.00" }, { 0.0123, "$0.0123" }, { 1.5, "$1.50" },
        { 0.1234567, "$0.12346" }, { 1234.5, "$1,234.50" } };
    for (const auto &[amount, text] : cases) {
        // The label is read directly after the setter, so it has to update during the call and not
        // on a later event.
        settings.setCumulativeSpend(amount);
        EXPECT_EQ(spend->text(), QString::fromLatin1(text)) << amount;
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(spend->textFormat(), Qt::PlainText);
}

TEST_F(SettingsViewTest, ResettingTheSpendAsksAndOnlyTheConfirmationResetsIt)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 2.75 has an exact binary form, so the later comparison after the cancel can use plain
    // equality.
    settings.setCumulativeSpend(2.75);
    showView();
    QPushButton *reset = view->costSpendCard()->resetButton();
    EXPECT_EQ(reset->text(), QStringLiteral("Reset Spend..."));

    dialogs.nextAnswer(false);
    click(reset);
    settle();
    ASSERT_EQ(dialogs.confirmations().size(), 1);
    const DialogPresenter::Confirmation &asked = dialogs.confirmations().first();
    EXPECT_EQ(asked.title, QStringLiteral("Reset Cumulative Spend?"));
    EXPECT_EQ(asked.confirmLabel, QStringLiteral("Reset Spend"));
    EXPECT_EQ(asked.message,
        QStringLiteral("Are you sure you want to reset the cumulative API spend history to $0.00? "
                       "This action cannot be undone."));
    EXPECT_TRUE(asked.destructive);
    EXPECT_EQ(settings.cumulativeSpend(), 2.75);

    // The same button is pressed again with the other answer queued, so only the confirmation can
    // account for the reset.
    dialogs.nextAnswer(true);
    click(reset);
    settle();
    EXPECT_EQ(settings.cumulativeSpend(), 0);
    EXPECT_EQ(view->costSpendCard()->spendText()->text(), QStringLiteral("$0.00"));
    QLocale::setDefault(QLocale::c());
    // A new settings object on the same store shows that the zero was stored, not just displayed.
    AppSettings later(&store, &credentials);
    EXPECT_EQ(later.cumulativeSpend(), 0);
}

TEST_F(SettingsViewTest, ForwardFillSwitchesStoreAndFollowTheOtherScreen)
{
    showView();
    QCheckBox *dates = view->processingBehaviourCard()->datesSwitch();
    QCheckBox *coordinates = view->processingBehaviourCard()->coordinatesSwitch();
    EXPECT_EQ(dates->text(), QStringLiteral("Extrapolate dates forward for unknown dates"));
    EXPECT_EQ(coordinates->text(), QStringLiteral("Extrapolate coordinates forward for unknown locations"));
    EXPECT_FALSE(dates->isChecked());

    click(dates);
    click(coordinates);
    EXPECT_TRUE(settings.extrapolateDates());
    EXPECT_TRUE(settings.extrapolateCoordinates());
    AppSettings later(&store, &credentials);
    EXPECT_TRUE(later.extrapolateDates());
    EXPECT_TRUE(later.extrapolateCoordinates());

    // The queue screen's switch is bound to the same setting.
    settings.setExtrapolateDates(false);
    // Changed on the settings, not by a click, and the box follows at once. A switch that only
    // wrote its value would still be checked here.
    EXPECT_FALSE(dates->isChecked());
}

TEST_F(SettingsViewTest, DownscaleAndConcurrencyStoreWhatTheUserSets)
{
    settings.setMaxConcurrentRequests(3);
    showView();
    QCheckBox *downscale = performance().downscaleSwitch();
    EXPECT_TRUE(downscale->isChecked());
    click(downscale);
    EXPECT_FALSE(settings.reduceImageSize());
    // The temporary object reads the value back from the store, which shows that the click was
    // saved at once.
    EXPECT_FALSE(AppSettings(&store, &credentials).reduceImageSize());

    QSlider *slider = performance().concurrencySlider();
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 5);
    EXPECT_EQ(performance().concurrencyValue()->text(), QStringLiteral("3"));
    slider->setFocus();
    // End and Home jump to the slider's limits, so one key press each takes the setting from 3 to
    // 5 and then to 1.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(settings.maxConcurrentRequests(), 5);
    EXPECT_EQ(performance().concurrencyValue()->text(), QStringLiteral("5"));
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(settings.maxConcurrentRequests(), 1);
    EXPECT_EQ(performance().concurrencyValue()->text(), QStringLiteral("1"));

    // A value stored outside the slider's range shows as it is and is not rewritten.
    settings.setMaxConcurrentRequests(8);
    // The label takes its text from the setting, while the slider clamps 8 to its maximum of 5.
    // The slider moves from 1 to 5 here, so a handler that stored each slider change would replace
    // the 8 with 5.
    EXPECT_EQ(performance().concurrencyValue()->text(), QStringLiteral("8"));
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(settings.maxConcurrentRequests(), 8);
}
