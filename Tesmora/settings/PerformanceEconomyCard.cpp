/*
 * Lays out three groups: a checkbox and a slider tied to the settings through SettingsBinding, and
 * a cache row that works without the settings. The concurrency label listens to the settings
 * directly, so it can differ from the slider. The cache count is pushed in through
 * setCacheEntryCount, and the clear buttons only forward their clicks as signals, so the card
 * never touches the cache.
 */
#include "Tesmora/settings/PerformanceEconomyCard.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

PerformanceEconomyCard::PerformanceEconomyCard(AppSettings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("gauge.medium"), QStringLiteral("Performance & Economy"), parent)
    , m_settings(settings)
{
    auto *downscale = new QVBoxLayout;
    column()->addWidget(group(downscale, 8));
    m_downscale = new QCheckBox(QStringLiteral("Smart downscale of images (max 2048px width/height)"));
    m_downscale->setFont(Typography::font(Typography::kBody));
    // The binding gets the getter, the setter and the change signal of one setting. The three must
    // belong together, or the box would show one setting and store another.
    SettingsBinding::checkable(m_downscale, m_settings, &AppSettings::reduceImageSize, &AppSettings::setReduceImageSize,
        &AppSettings::reduceImageSizeChanged);
    downscale->addWidget(m_downscale);
    downscale->addWidget(note(QStringLiteral("Reduces upload bandwidth by up to 98% to maximize speed and prevent "
                                             "memory issues. Resized to high-quality JPEG.")));
    column()->addWidget(divider());

    auto *concurrency = new QVBoxLayout;
    column()->addWidget(group(concurrency, 8));
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(
        text(QStringLiteral("Max Concurrent AI Requests:"), Typography::font(Typography::kBody), false));
    // Starts empty; showValue fills it once the slider is set up.
    m_concurrencyValue = tinted({}, Typography::font(Typography::kBody, QFont::Bold), Color::cyan());
    valueRow->addWidget(m_concurrencyValue);
    valueRow->addStretch(1);
    concurrency->addLayout(valueRow);
    m_concurrency = new QSlider(Qt::Horizontal);
    m_concurrency->setObjectName(QStringLiteral("concurrencySlider"));
    // The range comes before the binding because QSlider clamps its value to the range. Changing
    // the range later could move a handle already placed, say from 8 to 5, and emit valueChanged
    // as if the user had dragged it.
    m_concurrency->setRange(kMinConcurrency, kMaxConcurrency);
    SettingsBinding::slider(m_concurrency, m_settings, &AppSettings::maxConcurrentRequests,
        &AppSettings::setMaxConcurrentRequests, &AppSettings::maxConcurrentRequestsChanged);
    concurrency->addWidget(m_concurrency);
    // The stored value, not the slider's: one stored outside the range shows as it is.
    const auto showValue = [this] { m_concurrencyValue->setText(QString::number(m_settings.maxConcurrentRequests())); };
    connect(&m_settings, &AppSettings::maxConcurrentRequestsChanged, this, showValue);
    // The connection reports only later changes, so the first number is written by hand.
    showValue();
    concurrency->addWidget(note(QStringLiteral("Controls the parallel request limits. Higher values analyze albums "
                                               "quicker but might trigger Gemini API rate limits (HTTP 429).")));
    column()->addWidget(divider());

    auto *cache = new QVBoxLayout;
    column()->addWidget(group(cache, 8));
    cache->addWidget(caption(QStringLiteral("Local Metadata Cache Database")));
    cache->addWidget(
        note(QStringLiteral("Avoids paying for repetitive API calls of unmodified images by caching results.")));
    auto *countRow = new QHBoxLayout;
    m_countText = text({}, Typography::font(Typography::kCaption), true);
    m_countText->setObjectName(QStringLiteral("cacheCount"));
    countRow->addWidget(m_countText);
    countRow->addStretch(1);
    m_clearDates = button(QStringLiteral("Clear Date Cache"));
    m_clearLocations = button(QStringLiteral("Clear Location Cache"));
    m_clearAll = button(QStringLiteral("Clear All"), true);
    for (QPushButton *clear : { m_clearDates, m_clearLocations, m_clearAll }) {
        clear->setFont(Typography::font(Typography::kCaption));
        countRow->addWidget(clear);
    }
    // Each click is passed on signal to signal; the count and the buttons stay as they are until
    // setCacheEntryCount is called.
    connect(m_clearDates, &QPushButton::clicked, this, &PerformanceEconomyCard::clearDateCacheRequested);
    connect(m_clearLocations, &QPushButton::clicked, this, &PerformanceEconomyCard::clearLocationCacheRequested);
    connect(m_clearAll, &QPushButton::clicked, this, &PerformanceEconomyCard::clearAllCacheRequested);
    cache->addLayout(countRow);
    // Comes last because it uses the label and all three buttons. Until the owner passes in a real
    // count, the text reads "0 cached entries" and nothing can be cleared.
    setCacheEntryCount(0);
}

// Takes the number as given and reads no cache. A count of 12 shows "12 cached entries" and
// enables all three buttons together, whichever kind of data the entries hold.
void PerformanceEconomyCard::setCacheEntryCount(qsizetype count)
{
    m_cacheEntryCount = count;
    m_countText->setText(QString::number(count) + QStringLiteral(" cached entries"));
    for (QPushButton *clear : { m_clearDates, m_clearLocations, m_clearAll })
        clear->setEnabled(count > 0);
}
