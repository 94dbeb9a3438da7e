/*
 * Checks the two directions of binding a widget to a setting: a setting changed from code is shown
 * in the widget without calling back, while a user's action stores the setting and calls back
 * once. Each test binds a check box, slider, combo box or text field, first changes the setting
 * directly, or for the text field last, and sends real mouse or key events. The callbacks append
 * to a list, so an unwanted call shows as an extra entry.
 */
#include "Tesmora/presentation/SettingsBinding.h"
#include "tests/support/ScreenTest.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

class SettingsBindingTest : public ScreenTest {
protected:
    // The window is on screen before a test starts, because the simulated clicks, keys and focus
    // changes are meant for visible widgets.
    SettingsBindingTest() { showOnScreen(window, { 400, 300 }); }

    QWidget window;
};

} // namespace

TEST_F(SettingsBindingTest, ACheckBoxShowsTheSettingAndStoresOnlyTheUsersClicks)
{
    settings.setExtrapolateDates(true);
    // The window is the parent and deletes the box, so the test does not.
    auto *box = new QCheckBox(QStringLiteral("Fill dates"), &window);
    box->show();
    QList<bool> user;
    SettingsBinding::checkable(box, settings, &AppSettings::extrapolateDates, &AppSettings::setExtrapolateDates,
        &AppSettings::extrapolateDatesChanged, [&](bool on) { user.append(on); });
    EXPECT_TRUE(box->isChecked());

    // Changed elsewhere (another screen's switch): shown, nothing called back.
    QSignalSpy stored(&settings, &AppSettings::extrapolateDatesChanged);
    settings.setExtrapolateDates(false);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(user.isEmpty());
    EXPECT_EQ(stored.count(), 1);

    // The box was off, so the click turns it on. The second stored signal is this one; the first
    // came from the direct change above.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(settings.extrapolateDates());
    EXPECT_EQ(user, QList<bool> { true });
    EXPECT_EQ(stored.count(), 2);
}

TEST_F(SettingsBindingTest, ASliderStoresMultiplesOfItsStepAndIgnoresValuesSetFromCode)
{
    settings.setCertaintyThreshold(80);
    auto *slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(0, 100);
    slider->show();
    QList<int> user;
    SettingsBinding::slider(slider, settings, &AppSettings::certaintyThreshold, &AppSettings::setCertaintyThreshold,
        &AppSettings::certaintyThresholdChanged, 5, [&](int value) { user.append(value); });
    EXPECT_EQ(slider->value(), 80);

    settings.setCertaintyThreshold(40);
    EXPECT_EQ(slider->value(), 40);
    EXPECT_TRUE(user.isEmpty());

    // A drag lands between steps: the nearest multiple of 5 is stored and shown.
    slider->setSliderDown(true);
    // 67 lies between 65 and 70 and is nearer to 65. The slider itself must move back too, or it
    // would show a value that was not stored.
    slider->setValue(67);
    slider->setSliderDown(false);
    EXPECT_EQ(settings.certaintyThreshold(), 65);
    EXPECT_EQ(slider->value(), 65);
    // One arrow key moves a whole step, from 65 to 70. A move by 1 would give 66, which rounds
    // back to 65.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(settings.certaintyThreshold(), 70);
    EXPECT_EQ(user, (QList<int> { 65, 70 }));
}

TEST_F(SettingsBindingTest, AComboBoxAndATextFieldStoreOnlyWhatTheUserChose)
{
    auto *mode = new QComboBox(&window);
    const auto all = kProcessingModeText.allCases();
    // The entries are added in the order of this list, so an entry's index is also the position of
    // its mode here.
    const QList<ProcessingMode> modes(all.begin(), all.end());
    for (ProcessingMode m : modes)
        mode->addItem(rawValue(m));
    mode->show();
    QList<ProcessingMode> chosen;
    SettingsBinding::comboBox<ProcessingMode>(mode, settings, &AppSettings::processingMode,
        &AppSettings::setProcessingMode, &AppSettings::processingModeChanged, modes,
        [&](ProcessingMode m) { chosen.append(m); });
    EXPECT_EQ(mode->currentIndex(), modes.indexOf(settings.processingMode()));
    // Choosing the last mode leaves an entry above it for the Up key to reach.
    settings.setProcessingMode(modes.last());
    EXPECT_EQ(mode->currentIndex(), modes.size() - 1);
    EXPECT_TRUE(chosen.isEmpty());
    mode->setFocus();
    QTest::keyClick(mode, Qt::Key_Up);
    EXPECT_EQ(settings.processingMode(), modes[modes.size() - 2]);
    EXPECT_EQ(chosen.size(), 1);

    auto *hint = new QLineEdit(&window);
    hint->show();
    QList<QString> typed;
    SettingsBinding::lineEdit(hint, settings, &AppSettings::locationHint, &AppSettings::setLocationHint,
        &AppSettings::locationHintChanged, [&](const QString &text) { typed.append(text); });
    QSignalSpy stored(&settings, &AppSettings::locationHintChanged);
    hint->setFocus();
    QTest::keyClicks(hint, QStringLiteral("Lyon"));
    // Not on every keystroke: only once editing is finished.
    EXPECT_EQ(stored.count(), 0);
    // Return ends the editing, so the four typed letters are stored as one change.
    QTest::keyClick(hint, Qt::Key_Return);
    EXPECT_EQ(settings.locationHint(), QStringLiteral("Lyon"));
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(typed, QList<QString> { QStringLiteral("Lyon") });
    settings.setLocationHint(QStringLiteral("Paris"));
    EXPECT_EQ(hint->text(), QStringLiteral("Paris"));
    EXPECT_EQ(typed.size(), 1);
}
