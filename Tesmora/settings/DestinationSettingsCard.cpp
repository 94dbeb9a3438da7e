/*
 * Lets the user pick an output folder, switch to overwriting the originals and choose a naming
 * pattern, all kept in AppSettings. The folder chooser and the clear button write to the settings
 * and do not touch the path field themselves. The settings' change signals then run showState,
 * which redraws the field and decides what is enabled or visible. The checkbox and the naming menu
 * are tied to their settings through SettingsBinding.
 */
#include "Tesmora/settings/DestinationSettingsCard.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/presentation/DialogPresenter.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

DestinationSettingsCard::DestinationSettingsCard(AppSettings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("folder.fill"), QStringLiteral("Destination Settings"), parent)
    , m_settings(settings)
{
    auto *folder = new QVBoxLayout;
    // Kept as a member because showState enables or disables the whole section, its caption and
    // note included.
    m_folderSection = group(folder, 8);
    m_folderSection->setObjectName(QStringLiteral("folderSection"));
    folder->addWidget(caption(QStringLiteral("Output Folder")));
    auto *folderRow = new QHBoxLayout;
    m_folderField = new QLineEdit;
    m_folderField->setObjectName(QStringLiteral("outputFolderField"));
    m_folderField->setPlaceholderText(QStringLiteral("Default (Save copy in original file folder)"));
    // Only shows the path: the chooser and the clear button are the ways to change it. Read-only
    // rather than disabled, so the path reads at full strength until the section is dimmed.
    m_folderField->setReadOnly(true);
    folderRow->addWidget(m_folderField, 1);
    m_chooseButton = button(QStringLiteral("Choose Folder..."));
    connect(m_chooseButton, &QPushButton::clicked, this, &DestinationSettingsCard::selectFolder);
    folderRow->addWidget(m_chooseButton);
    m_clearButton = plainButton({});
    m_clearButton->setObjectName(QStringLiteral("clearOutputFolder"));
    m_clearButton->setToolTip(QStringLiteral("Save copies beside the source images"));
    m_clearButton->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), Color::secondary()));
    m_clearButton->setIconSize(QSize(14, 14));
    // An empty path stands for the default. Once the change is signalled, showState empties the
    // field, so its placeholder appears, and hides this button.
    connect(m_clearButton, &QPushButton::clicked, this, [this] { m_settings.setOutputFolderPath(QString()); });
    folderRow->addWidget(m_clearButton);
    folder->addLayout(folderRow);
    folder->addWidget(note(QStringLiteral(
        "Default leaves a copy with a suffix '_processed' in the source image location. If a different output "
        "folder is specified, files will be saved with their original names inside that folder.")));
    column()->addWidget(m_folderSection);
    column()->addWidget(divider());

    auto *overwrite = new QVBoxLayout;
    column()->addWidget(group(overwrite, 8));
    m_overwrite = new QCheckBox(QStringLiteral("Overwrite original files instead of creating copies"));
    m_overwrite->setFont(Typography::font(Typography::kBody));
    SettingsBinding::checkable(m_overwrite, m_settings, &AppSettings::overwriteOriginals,
        &AppSettings::setOverwriteOriginals, &AppSettings::overwriteOriginalsChanged);
    overwrite->addWidget(m_overwrite);
    auto *warning = new QHBoxLayout;
    m_warning = group(warning, 6);
    m_warning->setObjectName(QStringLiteral("overwriteWarning"));
    warning->setContentsMargins(0, 4, 0, 0);
    QLabel *sign = symbol(QStringLiteral("exclamationmark.triangle.fill"), Color::red(), 12);
    warning->addWidget(sign, 0, Qt::AlignTop);
    QLabel *warningText = tinted(QStringLiteral("WARNING: Overwriting original files replaces the source images on "
                                                "your disk. This action cannot be undone. Please ensure you have "
                                                "backups of your photos."),
        Typography::font(10, QFont::DemiBold), Color::red());
    warningText->setWordWrap(true);
    warning->addWidget(warningText, 1);
    overwrite->addWidget(m_warning);

    // A member, unlike the divider above, because it has to vanish together with the naming
    // section.
    m_namingDivider = divider();
    column()->addWidget(m_namingDivider);
    auto *naming = new QVBoxLayout;
    m_namingSection = group(naming, 8);
    m_namingSection->setObjectName(QStringLiteral("namingSection"));
    naming->addWidget(caption(QStringLiteral("Filename Renaming Format")));
    m_naming = new QComboBox;
    m_naming->setObjectName(QStringLiteral("namingMenu"));
    m_naming->setMaximumWidth(320);
    const auto cases = kFilenamePatternText.allCases();
    // The menu items are added in this order and the same list goes to the binding, so the two
    // must stay in step for a row to mean the right pattern.
    const QList<FilenamePattern> patterns(cases.begin(), cases.end());
    for (FilenamePattern pattern : patterns)
        m_naming->addItem(rawValue(pattern));
    SettingsBinding::comboBox<FilenamePattern>(m_naming, m_settings, &AppSettings::filenamePattern,
        &AppSettings::setFilenamePattern, &AppSettings::filenamePatternChanged, patterns);
    naming->addWidget(m_naming, 0, Qt::AlignLeft);
    naming->addWidget(note(QStringLiteral("Automatically formats output copies to simplify sorting and chronological "
                                          "indexing (e.g. YYYYMMDD_ID_Location).")));
    column()->addWidget(m_namingSection);

    // Folder and overwrite share one redraw because the clear button depends on both. The signals
    // tell only of later changes, so the call below draws the first state.
    connect(&m_settings, &AppSettings::outputFolderPathChanged, this, &DestinationSettingsCard::showState);
    connect(&m_settings, &AppSettings::overwriteOriginalsChanged, this, &DestinationSettingsCard::showState);
    showState();
}

void DestinationSettingsCard::selectFolder()
{
    DialogPresenter::ChooserRequest request;
    request.title = QStringLiteral("Select Output Folder");
    request.acceptLabel = QStringLiteral("Choose");
    request.kind = DialogPresenter::ChooserKind::folder;
    request.multiple = false;
    // Opens the chooser at the present output folder; the path is empty when none is set.
    request.directory = m_settings.outputFolderPath();
    // The answer arrives through a callback, and the card may be gone by then; the QPointer turns
    // null in that case, where a captured this would dangle.
    QPointer<DestinationSettingsCard> card = this;
    DialogPresenter::instance().choose(this, request, [card](const QList<QUrl> &chosen) {
        // A cancel gives an empty list. A place without a local path, such as a network URL, is
        // ignored as well, and the old folder stays.
        if (!card || chosen.isEmpty() || !chosen.first().isLocalFile())
            return;
        // Byte for byte: the chooser's URL keeps a name that is not UTF-8.
        card->m_settings.setOutputFolder(LocalPath::native(chosen.first()));
    });
}

void DestinationSettingsCard::showState()
{
    const bool overwrite = m_settings.overwriteOriginals();
    const QString &path = m_settings.outputFolderPath();
    // A path is outside text: a line edit shows it as it stands.
    m_folderField->setText(path);
    // Setting the text leaves the cursor at its end, which would scroll a long path to its last
    // part; this shows it from the start.
    m_folderField->setCursorPosition(0);
    // Disabled, the section's texts and controls draw at half their strength (the style sheet);
    // an opacity effect inside the card's shadow effect would be drawn out of place.
    m_folderSection->setEnabled(!overwrite);
    m_chooseButton->setEnabled(!overwrite);
    // Shown only when there is a path to clear and it is in use: with a path set it disappears
    // when overwriting is switched on and returns when it is switched off.
    m_clearButton->setVisible(!path.isEmpty() && !overwrite);
    m_warning->setVisible(overwrite);
    m_namingDivider->setVisible(!overwrite);
    // Only the visibility changes; the chosen pattern stays in the settings.
    m_namingSection->setVisible(!overwrite);
}
