#pragma once

#include "Tesmora/settings/SettingsCard.h"

class AppSettings;
class QCheckBox;
class QComboBox;
class QLineEdit;

// Where the write pass puts its output and how it names it: the output folder (chosen only
// through the folder chooser, or cleared), the switch to overwrite the originals with its
// warning, and the naming pattern of copies. While overwriting, the folder is dimmed and the
// pattern hidden; both come back unchanged when it is turned off.
class DestinationSettingsCard : public SettingsCard {
    Q_OBJECT

public:
    explicit DestinationSettingsCard(AppSettings &settings, QWidget *parent = nullptr);

    // Opens the folder chooser; a chosen folder becomes the output folder, a cancel changes nothing.
    void selectFolder();

    QWidget *folderSection() const { return m_folderSection; }
    QLineEdit *folderField() const { return m_folderField; }
    QPushButton *chooseFolderButton() const { return m_chooseButton; }
    QPushButton *clearFolderButton() const { return m_clearButton; }
    QCheckBox *overwriteSwitch() const { return m_overwrite; }
    QWidget *overwriteWarning() const { return m_warning; }
    QWidget *namingSection() const { return m_namingSection; }
    QComboBox *namingMenu() const { return m_naming; }

private:
    void showState();

    AppSettings &m_settings;
    QWidget *m_folderSection = nullptr;
    QLineEdit *m_folderField = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QCheckBox *m_overwrite = nullptr;
    QWidget *m_warning = nullptr;
    QWidget *m_namingDivider = nullptr;
    QWidget *m_namingSection = nullptr;
    QComboBox *m_naming = nullptr;
};
