#pragma once

#include "Tesmora/settings/SettingsCard.h"

class AppSettings;
class QCheckBox;
class QLabel;
class QSlider;

// Downscaling before upload, the number of AI requests a run keeps in flight, and the result
// cache: its number of entries as last read and three buttons that ask to clear its dates, its
// places or all of it. The card only asks; the screen confirms and clears.
class PerformanceEconomyCard : public SettingsCard {
    Q_OBJECT

public:
    static constexpr int kMinConcurrency = 1;
    static constexpr int kMaxConcurrency = 5;

    explicit PerformanceEconomyCard(AppSettings &settings, QWidget *parent = nullptr);

    // The count shown; the clear buttons are enabled while it is above 0.
    void setCacheEntryCount(qsizetype count);
    qsizetype cacheEntryCount() const { return m_cacheEntryCount; }

    QCheckBox *downscaleSwitch() const { return m_downscale; }
    QSlider *concurrencySlider() const { return m_concurrency; }
    QLabel *concurrencyValue() const { return m_concurrencyValue; }
    QLabel *cacheCountText() const { return m_countText; }
    QPushButton *clearDateButton() const { return m_clearDates; }
    QPushButton *clearLocationButton() const { return m_clearLocations; }
    QPushButton *clearAllButton() const { return m_clearAll; }

Q_SIGNALS:
    void clearDateCacheRequested();
    void clearLocationCacheRequested();
    void clearAllCacheRequested();

private:
    AppSettings &m_settings;
    qsizetype m_cacheEntryCount = 0;
    QCheckBox *m_downscale = nullptr;
    QSlider *m_concurrency = nullptr;
    QLabel *m_concurrencyValue = nullptr;
    QLabel *m_countText = nullptr;
    QPushButton *m_clearDates = nullptr;
    QPushButton *m_clearLocations = nullptr;
    QPushButton *m_clearAll = nullptr;
};
