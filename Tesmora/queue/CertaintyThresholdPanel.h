#pragma once

#include "Tesmora/queue/QueueSummary.h"
#include "Tesmora/style/GlassCard.h"

class AppSettings;
class ClickableArea;
class QLabel;
class QPushButton;
class QSlider;
class TesmoraManager;

// The card that finishes a review: the certainty threshold that pre-selects what is saved, a
// preview of how many dates and positions the write pass will save or delete, and the save
// buttons. Saving itself is the screen's: the panel asks for it with `saveRequested`.
class CertaintyThresholdPanel : public GlassCard {
    Q_OBJECT

public:
    static constexpr int kThresholdStep = 5;

    CertaintyThresholdPanel(TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The counts of the queue; `canWrite` is false while an earlier pass still winds down.
    void showQueue(const QueueSummary &summary, bool canWrite);

    ClickableArea *titleGroup() const { return m_title; }
    QPushButton *chevronButton() const { return m_chevron; }
    QPushButton *compactSaveButton() const { return m_compactSave; }
    QPushButton *saveButton() const { return m_save; }
    QSlider *slider() const { return m_slider; }
    QLabel *thresholdLabel() const { return m_threshold; }
    QLabel *datesToSaveLabel() const { return m_datesToSave; }
    QLabel *datesToDeleteLabel() const { return m_datesToDelete; }
    QLabel *locationsToSaveLabel() const { return m_locationsToSave; }
    QLabel *locationsToDeleteLabel() const { return m_locationsToDelete; }

Q_SIGNALS:
    void saveRequested();

private:
    void updateContent();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    bool m_expanded = false;
    QueueSummary m_summary;
    bool m_canWrite = true;

    ClickableArea *m_title;
    QPushButton *m_compactSave;
    QPushButton *m_chevron;
    QWidget *m_divider;
    QWidget *m_body;
    QLabel *m_threshold;
    QSlider *m_slider;
    QLabel *m_datesToSave;
    QLabel *m_datesToDelete;
    QLabel *m_locationsToSave;
    QLabel *m_locationsToDelete;
    QPushButton *m_save;
};
