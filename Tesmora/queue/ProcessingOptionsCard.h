#pragma once

#include "Tesmora/style/GlassCard.h"

class AppSettings;
class ClickableArea;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TesmoraManager;
struct QueueSummary;

// The queue screen's processing options: what to extract, keeping the positions already in the
// files, forward-filling dates and positions, and the batch's hint. Every control shows its
// setting and stores only the user's own changes; only the user's switches and buttons fill.
class ProcessingOptionsCard : public GlassCard {
    Q_OBJECT

public:
    ProcessingOptionsCard(TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Follows the queue: the keep-GPS row with its count, the forward-fill rows once analysed.
    void showQueue(const QueueSummary &summary);

    ClickableArea *headerRow() const { return m_header; }
    QLabel *chevron() const { return m_chevron; }
    QComboBox *modePicker() const { return m_mode; }
    QCheckBox *keepExistingSwitch() const { return m_keepExisting; }
    QCheckBox *dateFillSwitch() const { return m_dateFill; }
    QPushButton *dateApplyButton() const { return m_dateApply; }
    QCheckBox *locationFillSwitch() const { return m_locationFill; }
    QPushButton *locationApplyButton() const { return m_locationApply; }
    QLineEdit *hintField() const { return m_hint; }
    QPushButton *clearHintButton() const { return m_clearHint; }

private:
    void updateRows();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    bool m_expanded = false;
    int m_existingPositions = 0;
    bool m_hasAnalyzedItems = false;

    ClickableArea *m_header;
    QLabel *m_chevron;
    QWidget *m_body;
    QComboBox *m_mode;
    QWidget *m_keepExistingRow;
    QCheckBox *m_keepExisting;
    QWidget *m_dateRow;
    QCheckBox *m_dateFill;
    QPushButton *m_dateApply;
    QWidget *m_locationRow;
    QCheckBox *m_locationFill;
    QPushButton *m_locationApply;
    QLineEdit *m_hint;
    QPushButton *m_clearHint;
};
