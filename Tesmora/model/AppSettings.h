#pragma once

#include "Tesmora/model/AIProvider.h"
#include "Tesmora/model/FavoritePlace.h"
#include "Tesmora/model/FilenamePattern.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;
class CredentialStore;

// The settings of one window. Every setting is read once, when the object is created, and
// written to the store on every assignment (also of an equal value), after its change signal.
// The API key lives in the credential store only; see `apiKeyStoredSecurely`.
class AppSettings : public QObject {
    Q_OBJECT

public:
    // Key names of the settings store, in one place.
    struct Keys {
        static constexpr const char *favoritePlaces = "tesmora_favorite_places";
        static constexpr const char *apiKey = "tesmora_api_key";
        static constexpr const char *provider = "tesmora_ai_provider";
        static constexpr const char *modelName = "tesmora_model_name";
        static constexpr const char *outputFolderPath = "tesmora_output_folder";
        static constexpr const char *overwriteOriginals = "tesmora_overwrite_originals";
        static constexpr const char *filenamePattern = "tesmora_filename_pattern";
        static constexpr const char *customPrompt = "tesmora_custom_prompt";
        static constexpr const char *certaintyThreshold = "tesmora_certainty_threshold";
        static constexpr const char *reduceImageSize = "tesmora_reduce_image_size";
        static constexpr const char *maxConcurrentRequests = "tesmora_max_concurrent_requests";
        static constexpr const char *cumulativeSpend = "tesmora_cumulative_spend";
        static constexpr const char *skipExistingCoordinates = "tesmora_skip_existing_coordinates";
        static constexpr const char *extrapolateDates = "tesmora_extrapolate_dates";
        static constexpr const char *extrapolateCoordinates = "tesmora_extrapolate_coordinates";
        static constexpr const char *locationHint = "tesmora_location_hint";
        static constexpr const char *processingMode = "tesmora_processing_mode";
        // Addresses of outside services; not shown on any screen, tests point them at fakes.
        static constexpr const char *geminiBaseUrl = "tesmora_gemini_base_url";
        static constexpr const char *ollamaBaseUrl = "tesmora_ollama_base_url";
        static constexpr const char *nominatimBaseUrl = "tesmora_nominatim_base_url";
        static constexpr const char *geocodingContact = "tesmora_geocoding_contact";
        static constexpr const char *mapTileUrl = "tesmora_map_tile_url";
    };

    struct Defaults {
        static constexpr const char *modelName = "gemini-3.1-flash-lite";
        static constexpr int certaintyThreshold = 80;
        static constexpr int maxConcurrentRequests = 3;
        static constexpr const char *geminiBaseUrl = "https://generativelanguage.googleapis.com";
        static constexpr const char *ollamaBaseUrl = "http://localhost:11434";
        static constexpr const char *nominatimBaseUrl = "https://nominatim.openstreetmap.org";
        static constexpr const char *geocodingContact = "tesmora@users.noreply.github.com";
        static constexpr const char *mapTileUrl = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    };

    // The user's settings file and the Secret Service.
    explicit AppSettings(QObject *parent = nullptr);
    // Explicit store and credential store (tests). Neither is owned.
    AppSettings(QSettings *store, CredentialStore *credentials, QObject *parent = nullptr);
    ~AppSettings() override;

    const QList<FavoritePlace> &favoritePlaces() const { return m_favoritePlaces; }
    void setFavoritePlaces(const QList<FavoritePlace> &value);

    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &value);
    // False while no credential store answered: the key then lives in memory for this session
    // only, and nothing is written to the plain settings file in its place.
    bool apiKeyStoredSecurely() const { return m_apiKeyStoredSecurely; }
    // True once a key the user entered while no credential store answered has removed an older
    // key from the plain settings file: the typed key supersedes it, and is itself kept in
    // memory only. False again once a key is stored securely.
    bool plainApiKeyRemoved() const { return m_plainApiKeyRemoved; }

    AIProvider provider() const { return m_provider; }
    void setProvider(AIProvider value);

    const QString &modelName() const { return m_modelName; }
    void setModelName(const QString &value);

    // For the screen: a byte of the folder's name that is not UTF-8 shows as U+FFFD.
    const QString &outputFolderPath() const { return m_outputFolderPath; }
    // The same folder byte for byte, as the file system knows it: what a write pass uses.
    const QByteArray &outputFolder() const { return m_outputFolder; }
    void setOutputFolderPath(const QString &value);
    void setOutputFolder(const QByteArray &native);

    bool overwriteOriginals() const { return m_overwriteOriginals; }
    void setOverwriteOriginals(bool value);

    FilenamePattern filenamePattern() const { return m_filenamePattern; }
    void setFilenamePattern(FilenamePattern value);

    const QString &customPrompt() const { return m_customPrompt; }
    void setCustomPrompt(const QString &value);

    int certaintyThreshold() const { return m_certaintyThreshold; }
    void setCertaintyThreshold(int value);

    bool reduceImageSize() const { return m_reduceImageSize; }
    void setReduceImageSize(bool value);

    int maxConcurrentRequests() const { return m_maxConcurrentRequests; }
    void setMaxConcurrentRequests(int value);

    double cumulativeSpend() const { return m_cumulativeSpend; }
    void setCumulativeSpend(double value);
    void resetCumulativeSpend();

    bool skipExistingCoordinates() const { return m_skipExistingCoordinates; }
    void setSkipExistingCoordinates(bool value);

    bool extrapolateDates() const { return m_extrapolateDates; }
    void setExtrapolateDates(bool value);

    bool extrapolateCoordinates() const { return m_extrapolateCoordinates; }
    void setExtrapolateCoordinates(bool value);

    const QString &locationHint() const { return m_locationHint; }
    void setLocationHint(const QString &value);

    ProcessingMode processingMode() const { return m_processingMode; }
    void setProcessingMode(ProcessingMode value);

    const QString &geminiBaseUrl() const { return m_geminiBaseUrl; }
    void setGeminiBaseUrl(const QString &value);
    const QString &ollamaBaseUrl() const { return m_ollamaBaseUrl; }
    void setOllamaBaseUrl(const QString &value);
    const QString &nominatimBaseUrl() const { return m_nominatimBaseUrl; }
    void setNominatimBaseUrl(const QString &value);
    const QString &geocodingContact() const { return m_geocodingContact; }
    void setGeocodingContact(const QString &value);
    const QString &mapTileUrl() const { return m_mapTileUrl; }
    void setMapTileUrl(const QString &value);

Q_SIGNALS:
    void favoritePlacesChanged();
    void apiKeyChanged();
    void apiKeyStoredSecurelyChanged();
    void plainApiKeyRemovedChanged();
    void providerChanged();
    void modelNameChanged();
    void outputFolderPathChanged();
    void overwriteOriginalsChanged();
    void filenamePatternChanged();
    void customPromptChanged();
    void certaintyThresholdChanged();
    void reduceImageSizeChanged();
    void maxConcurrentRequestsChanged();
    void cumulativeSpendChanged();
    void skipExistingCoordinatesChanged();
    void extrapolateDatesChanged();
    void extrapolateCoordinatesChanged();
    void locationHintChanged();
    void processingModeChanged();
    void geminiBaseUrlChanged();
    void ollamaBaseUrlChanged();
    void nominatimBaseUrlChanged();
    void geocodingContactChanged();
    void mapTileUrlChanged();

private:
    void load();
    void loadApiKey();
    void setApiKeyStoredSecurely(bool value);
    void setPlainApiKeyRemoved(bool value);
    void writeValue(const char *key, const QVariant &value);

    std::unique_ptr<QSettings> m_ownedStore;
    std::unique_ptr<CredentialStore> m_ownedCredentials;
    QSettings *m_store = nullptr;
    CredentialStore *m_credentials = nullptr;

    QList<FavoritePlace> m_favoritePlaces;
    QString m_apiKey;
    bool m_apiKeyStoredSecurely = false;
    bool m_plainApiKeyRemoved = false;
    AIProvider m_provider = AIProvider::gemini;
    QString m_modelName;
    QString m_outputFolderPath;
    QByteArray m_outputFolder;
    bool m_overwriteOriginals = false;
    FilenamePattern m_filenamePattern = FilenamePattern::original;
    QString m_customPrompt;
    int m_certaintyThreshold = Defaults::certaintyThreshold;
    bool m_reduceImageSize = true;
    int m_maxConcurrentRequests = Defaults::maxConcurrentRequests;
    double m_cumulativeSpend = 0;
    bool m_skipExistingCoordinates = true;
    bool m_extrapolateDates = false;
    bool m_extrapolateCoordinates = false;
    QString m_locationHint;
    ProcessingMode m_processingMode = ProcessingMode::both;
    QString m_geminiBaseUrl;
    QString m_ollamaBaseUrl;
    QString m_nominatimBaseUrl;
    QString m_geocodingContact;
    QString m_mapTileUrl;
};
