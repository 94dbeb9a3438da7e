/*
 * Drives the destination card through real mouse and key events and checks that the widgets and
 * the settings object agree after each step. The card is bound to the settings: a click writes to
 * them, and a value set on them shows up in the card. Folder choices come from a scripted dialog
 * presenter, so an answer has to be queued before the click that opens the chooser. Persistence is
 * checked by building a second settings object over the same store.
 */
#include "Tesmora/settings/DestinationSettingsCard.h"
#include "Tesmora/model/AppSettings.h"
#include "tests/support/ScreenTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class DestinationSettingsCardTest : public ScreenTest {
protected:
    // The card is a member, so it is already built on the inherited settings when this body puts
    // it on screen. Visibility checks need that, because isVisible() is false for a child of a
    // window that is not shown.
    DestinationSettingsCardTest() { showOnScreen(card, { 700, 420 }); }

    DestinationSettingsCard card { settings };
};

} // namespace

TEST_F(DestinationSettingsCardTest, TheFolderIsSetOnlyThroughTheChooserAndTheClearButton)
{
    EXPECT_EQ(card.title(), QStringLiteral("Destination Settings"));
    QLineEdit *field = card.folderField();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Default (Save copy in original file folder)"));
    EXPECT_FALSE(card.clearFolderButton()->isVisible());

    // Typing into the field changes nothing.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("/tmp/typed"));
    // Return is pressed as well, so that a handler waiting for the end of editing would also be
    // caught storing the text.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(settings.outputFolderPath().isEmpty());

    const QString chosen = dir.filePath(QStringLiteral("Dated photos"));
    // Queued before the click, since the presenter hands this answer to the chooser that the click
    // opens.
    dialogs.nextChosen({ chosen });
    QTest::mouseClick(card.chooseFolderButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(dialogs.chooserRequests().size(), 1);
    const DialogPresenter::ChooserRequest &request = dialogs.chooserRequests().first();
    EXPECT_EQ(request.title, QStringLiteral("Select Output Folder"));
    EXPECT_EQ(request.kind, DialogPresenter::ChooserKind::folder);
    EXPECT_FALSE(request.multiple);
    EXPECT_EQ(settings.outputFolderPath(), chosen);
    EXPECT_EQ(field->text(), chosen);
    EXPECT_TRUE(card.clearFolderButton()->isVisible());

    // A cancel leaves the path as it was.
    dialogs.nextChosen({});
    QTest::mouseClick(card.chooseFolderButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(settings.outputFolderPath(), chosen);

    QTest::mouseClick(card.clearFolderButton(), Qt::LeftButton);
    EXPECT_TRUE(settings.outputFolderPath().isEmpty());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(card.clearFolderButton()->isVisible());
    // Cancelling with no folder set is a separate case from the cancel above: the path has to stay
    // empty, not take on an empty choice as a new folder.
    dialogs.nextChosen({});
    QTest::mouseClick(card.chooseFolderButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(settings.outputFolderPath().isEmpty());
}

TEST_F(DestinationSettingsCardTest, OverwritingDimsTheFolderHidesTheNamingAndWarns)
{
    // Both values are set on the settings, not through the card, so the checks below also cover
    // the card following changes made elsewhere.
    settings.setOutputFolderPath(QStringLiteral("/photos/out"));
    settings.setFilenamePattern(FilenamePattern::fullArchive);
    EXPECT_FALSE(card.overwriteWarning()->isVisible());
    EXPECT_TRUE(card.namingSection()->isVisible());
    EXPECT_TRUE(card.folderSection()->isEnabled());

    QTest::mouseClick(card.overwriteSwitch(), Qt::LeftButton);
    EXPECT_TRUE(settings.overwriteOriginals());
    EXPECT_FALSE(card.folderSection()->isEnabled());
    EXPECT_FALSE(card.chooseFolderButton()->isEnabled());
    // The clear button goes away although a path is still stored, so its visibility depends on the
    // overwrite switch as well as on the path.
    EXPECT_FALSE(card.clearFolderButton()->isVisible());
    EXPECT_FALSE(card.namingSection()->isVisible());
    EXPECT_TRUE(card.overwriteWarning()->isVisible());
    // The warning is a container, so its labels are searched for one that both starts with the
    // text and wraps.
    const auto texts = card.overwriteWarning()->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel *l) {
        return l->text().startsWith(QStringLiteral("WARNING: Overwriting original files replaces the source images"))
            && l->wordWrap();
    }));
    // Overwriting only puts the folder and the pattern out of use. Their stored values must
    // survive, or switching back could not bring them back.
    EXPECT_EQ(settings.outputFolderPath(), QStringLiteral("/photos/out"));
    EXPECT_EQ(settings.filenamePattern(), FilenamePattern::fullArchive);

    QTest::mouseClick(card.overwriteSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings.overwriteOriginals());
    EXPECT_TRUE(card.folderSection()->isEnabled());
    EXPECT_TRUE(card.chooseFolderButton()->isEnabled());
    EXPECT_TRUE(card.clearFolderButton()->isVisible());
    EXPECT_TRUE(card.namingSection()->isVisible());
    EXPECT_FALSE(card.overwriteWarning()->isVisible());
    EXPECT_EQ(card.folderField()->text(), QStringLiteral("/photos/out"));
    EXPECT_EQ(card.namingMenu()->currentText(), QStringLiteral("Archive Format (YYYYMMDD_Name_Location)"));

    // Stored at once: a window opened later reads it.
    QTest::mouseClick(card.overwriteSwitch(), Qt::LeftButton);
    // Reads the same store through a new object, so a value held only in the memory of the first
    // one would fail here.
    AppSettings later(&store, &credentials);
    EXPECT_TRUE(later.overwriteOriginals());
}

TEST_F(DestinationSettingsCardTest, TheNamingMenuListsThePatternsInOrderAndStoresTheChoice)
{
    QComboBox *menu = card.namingMenu();
    QStringList entries;
    for (int i = 0; i < menu->count(); ++i)
        entries << menu->itemText(i);
    EXPECT_EQ(entries,
        (QStringList { QStringLiteral("Keep Original Name"), QStringLiteral("Prepend Date (YYYYMMDD_Name)"),
            QStringLiteral("Archive Format (YYYYMMDD_Name_Location)") }));
    EXPECT_EQ(menu->currentIndex(), 0);
    menu->setFocus();
    // Down on a closed combo box selects the next entry, here from index 0 to 1, which stores the
    // date pattern without opening the popup.
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(settings.filenamePattern(), FilenamePattern::dateAndName);
    AppSettings later(&store, &credentials);
    EXPECT_EQ(later.filenamePattern(), FilenamePattern::dateAndName);
}
