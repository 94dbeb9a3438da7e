#pragma once

#include "tests/support/TestableManager.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "tests/support/FakeGeminiService.h"
#include "tests/support/FakeNominatim.h"
#include "tests/support/FakeOllamaService.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/ManualClock.h"

#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

// The engine with its update step reachable.
class AnalysisManager : public TestableManager {
public:
    using TesmoraManager::applyUpdate;
    using TestableManager::TestableManager;
};

// The engine against loopback Gemini, Ollama and Nominatim fakes, a scripted gazetteer, a clock
// that never waits, a private result cache state and settings over a private store.
class AnalysisFixture : public ::testing::Test {
protected:
    static constexpr const char *apiKey = "sk-test-0123456789";

    AnalysisFixture()
        : store(dir.filePath(QStringLiteral("t.conf")), QSettings::IniFormat)
        , settings(&store, &credentials)
    {
        using namespace std::chrono_literals;
        // Far ahead of every earlier test's clock, so the geocoder's limiters start idle.
        static int tests = 0;
        clock.advance(24h * ++tests);
        GeocodingManager::setNominatimEndpoint(nominatim.baseUrl(), QStringLiteral("tests@example.org"));
        // The gazetteer's failure count is process-wide: a success resets it.
        platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item(QStringLiteral("Reset"), {}, 1, 1) }));
        GeocodingManager::reverseGeocode(1, 1);
        GeocodingManager::clearCache();
        platform.reset();
        CacheManager::shared().clearCache();

        // A window made over these settings points the geocoder at their address: the fake's.
        settings.setNominatimBaseUrl(nominatim.baseUrl());
        settings.setGeocodingContact(QStringLiteral("tests@example.org"));
        settings.setGeminiBaseUrl(gemini.baseUrl());
        // No map in a test fetches tiles from outside the machine.
        settings.setMapTileUrl(QString());
        settings.setOllamaBaseUrl(ollama.baseUrl());
        settings.setApiKey(QString::fromLatin1(apiKey));
        settings.setProvider(AIProvider::gemini);
        settings.setModelName(QStringLiteral("gemini-3.1-flash-lite"));
        settings.setCustomPrompt(QStringLiteral("BASE PROMPT"));
        settings.setReduceImageSize(false);
        settings.setMaxConcurrentRequests(3);
        settings.setSkipExistingCoordinates(false);
        settings.setExtrapolateDates(false);
        settings.setExtrapolateCoordinates(false);
        settings.setLocationHint(QString());
        settings.setProcessingMode(ProcessingMode::both);
        settings.setCertaintyThreshold(80);
        settings.setCumulativeSpend(0);
        baseSleeps = clock.sleeps().size();
    }

    ~AnalysisFixture() override { CacheManager::shared().clearCache(); }

    // A file with its own bytes (so its own hash): with downscaling off the clients send a
    // JPEG's bytes as they are, so past the JPEG's first marker they need not be an image.
    ImageItem file(const QString &name, ProcessStatus status = ProcessStatus::pending)
    {
        const QString path = dir.filePath(name);
        ImageFixtures::writeAll(path, "\xff\xd8\xff image bytes of " + name.toUtf8());
        ImageItem item(QUrl::fromLocalFile(path));
        item.status = status;
        item.cacheHash = CacheManager::computeHash(path).value_or(QString());
        return item;
    }

    QList<ImageItem> files(int count)
    {
        QList<ImageItem> items;
        for (int i = 0; i < count; ++i)
            items.append(file(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));
        return items;
    }

    bool waitForEnd(int timeoutMs = 20000)
    {
        return processEventsUntil([this] { return !manager.isPassActive(); }, timeoutMs);
    }

    void runToEnd()
    {
        manager.startAnalysis(settings);
        ASSERT_TRUE(waitForEnd());
    }

    const ImageItem &item(qsizetype i) const { return manager.imageItems().at(i); }

    // The waits since the fixture was made.
    std::vector<Clock::Duration> newSleeps() const
    {
        const auto all = clock.sleeps();
        return { all.begin() + std::ptrdiff_t(baseSleeps), all.end() };
    }

    static QJsonObject verdict(
        const QString &date, qint64 dateCertainty, const QString &place, qint64 locationCertainty)
    {
        return { { "date", date }, { "dateExplanation", "explained" }, { "dateCertainty", dateCertainty },
            { "place", place }, { "locationExplanation", "seen" }, { "locationCertainty", locationCertainty } };
    }

    ManualClock clock;
    FakePlatformGeocoder platform;
    FakeGeminiService gemini;
    FakeOllamaService ollama;
    FakeNominatim nominatim;
    QTemporaryDir dir;
    MemoryCredentialStore credentials;
    QSettings store;
    AppSettings settings;
    size_t baseSleeps = 0;
    // Last: its workers use everything above until it is gone.
    AnalysisManager manager;
};
