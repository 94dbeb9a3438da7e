/*
 * Keeps the settings in memory and mirrors them to a QSettings store, while the API key goes to a
 * credential store. Both constructors end in load(), which fills the fields directly and emits
 * nothing; from then on the getters answer from memory. An ordinary setter updates its field,
 * emits the change signal and then writes, so a directly connected slot sees the new value in the
 * getter but still the old one in the store. The API key takes its own path through loadApiKey()
 * and setApiKey(), which also deal with plain copies in the settings store.
 */
#include "Tesmora/model/AppSettings.h"

#include "Tesmora/model/AnalysisPrompt.h"
#include "Tesmora/platform/KeychainCredentialStore.h"

#include <QFile>
#include <QSettings>

namespace {

QString keyText(const char *key) { return QString::fromLatin1(key); }

} // namespace

AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
    , m_ownedStore(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Tesmora"), QStringLiteral("Tesmora")))
    , m_ownedCredentials(std::make_unique<KeychainCredentialStore>())
    , m_store(m_ownedStore.get())
    , m_credentials(m_ownedCredentials.get())
{
    load();
}

// Leaves the owning pointers empty. Both arguments must be non-null and outlive this object:
// load() uses them at once and the setters keep using them.
AppSettings::AppSettings(QSettings *store, CredentialStore *credentials, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_credentials(credentials)
{
    load();
}

// Defined here and not in the header, where QSettings and CredentialStore are only forward
// declared: unique_ptr needs the complete types to delete them.
AppSettings::~AppSettings() = default;

void AppSettings::load()
{
    QSettings &s = *m_store;
    // The fallback applies only when the key is absent. A text stored as empty stays empty, so
    // clearing the custom prompt does not bring the built-in one back at the next start.
    auto text = [&](const char *key, const QString &fallback) {
        const QString k = keyText(key);
        return s.contains(k) ? s.value(k).toString() : fallback;
    };
    // A missing key, a text that is no number and a stored 0 all read as 0 here.
    auto integer = [&](const char *key) { return s.value(keyText(key)).toInt(); };
    auto boolean = [&](const char *key, bool fallback) {
        const QString k = keyText(key);
        return s.contains(k) ? s.value(k).toBool() : fallback;
    };

    loadApiKey();
    m_provider = kAIProviderText.fromRawValue(text(Keys::provider, {})).value_or(AIProvider::gemini);
    m_modelName = text(Keys::modelName, QString::fromLatin1(Defaults::modelName));
    // A folder whose name does not round-trip through text is stored as its bytes.
    const QVariant folder = s.value(keyText(Keys::outputFolderPath));
    m_outputFolder = folder.typeId() == QMetaType::QByteArray ? folder.toByteArray()
                                                               : QFile::encodeName(folder.toString());
    m_outputFolderPath = QFile::decodeName(m_outputFolder);
    m_overwriteOriginals = boolean(Keys::overwriteOriginals, false);
    m_filenamePattern =
        kFilenamePatternText.fromRawValue(text(Keys::filenamePattern, {})).value_or(FilenamePattern::original);
    m_customPrompt = text(Keys::customPrompt, builtInAnalysisPrompt());
    const int threshold = integer(Keys::certaintyThreshold);
    // Only 0 gives way to the default of 80; another number, such as 95, is taken as stored,
    // without clamping.
    m_certaintyThreshold = threshold == 0 ? Defaults::certaintyThreshold : threshold;
    m_reduceImageSize = boolean(Keys::reduceImageSize, true);
    const int concurrency = integer(Keys::maxConcurrentRequests);
    m_maxConcurrentRequests = concurrency == 0 ? Defaults::maxConcurrentRequests : concurrency;
    m_cumulativeSpend = s.value(keyText(Keys::cumulativeSpend)).toDouble();
    m_skipExistingCoordinates = boolean(Keys::skipExistingCoordinates, true);
    m_extrapolateDates = boolean(Keys::extrapolateDates, false);
    m_extrapolateCoordinates = boolean(Keys::extrapolateCoordinates, false);
    m_locationHint = text(Keys::locationHint, {});
    m_processingMode =
        kProcessingModeText.fromRawValue(text(Keys::processingMode, {})).value_or(ProcessingMode::both);
    // The stored favourites are left as they are when they cannot be read; the next change
    // of the list replaces them.
    m_favoritePlaces = FavoritePlace::decodeList(s.value(keyText(Keys::favoritePlaces)).toByteArray())
                           .value_or(QList<FavoritePlace>{});

    m_geminiBaseUrl = text(Keys::geminiBaseUrl, QString::fromLatin1(Defaults::geminiBaseUrl));
    m_ollamaBaseUrl = text(Keys::ollamaBaseUrl, QString::fromLatin1(Defaults::ollamaBaseUrl));
    m_nominatimBaseUrl = text(Keys::nominatimBaseUrl, QString::fromLatin1(Defaults::nominatimBaseUrl));
    m_geocodingContact = text(Keys::geocodingContact, QString::fromLatin1(Defaults::geocodingContact));
    m_mapTileUrl = text(Keys::mapTileUrl, QString::fromLatin1(Defaults::mapTileUrl));
}

// Settles on one of three outcomes: the secure key wins, the plain key serves because no store
// answered, or the store answered without giving a key and the plain one is moved into it.
void AppSettings::loadApiKey()
{
    const QString key = keyText(Keys::apiKey);
    QString stored;
    const CredentialStore::Status status = m_credentials->read(key, &stored);
    const bool hasPlain = m_store->contains(key);
    const QString plain = m_store->value(key).toString();

    if (status == CredentialStore::Status::ok) {
        m_apiKey = stored;
        m_apiKeyStoredSecurely = true;
        // A copy left in the clear beside the secure entry is only a risk.
        if (hasPlain) {
            m_store->remove(key);
            m_store->sync();
        }
        return;
    }
    if (status == CredentialStore::Status::unavailable) {
        // No secure store: use the old plain copy for this session and leave it where it is.
        m_apiKey = plain;
        m_apiKeyStoredSecurely = false;
        return;
    }
    // Reached with every status other than ok and unavailable. With no plain key either, the key
    // is empty and the flag stays true.
    m_apiKeyStoredSecurely = true;
    m_apiKey = plain;
    if (!hasPlain || plain.isEmpty())
        return;
    // Move the plain copy into the secure store, and drop it only once the store gives it back.
    QString readBack;
    // The read-back guards against a write that reports success but cannot be read again. On a
    // failure the plain copy stays in the file, so the key is not lost with this session.
    if (m_credentials->write(key, plain) == CredentialStore::Status::ok
        && m_credentials->read(key, &readBack) == CredentialStore::Status::ok && readBack == plain) {
        m_store->remove(key);
        m_store->sync();
    } else {
        m_apiKeyStoredSecurely = false;
    }
}

void AppSettings::setApiKeyStoredSecurely(bool value)
{
    if (m_apiKeyStoredSecurely == value)
        return;
    m_apiKeyStoredSecurely = value;
    Q_EMIT apiKeyStoredSecurelyChanged();
}

void AppSettings::writeValue(const char *key, const QVariant &value)
{
    m_store->setValue(keyText(key), value);
    m_store->sync();
}

void AppSettings::setFavoritePlaces(const QList<FavoritePlace> &value)
{
    m_favoritePlaces = value;
    Q_EMIT favoritePlacesChanged();
    writeValue(Keys::favoritePlaces, FavoritePlace::encodeList(m_favoritePlaces));
}

// Tries the credential store before touching a plain copy, for its answer decides what happens to
// that copy and to the two flags.
void AppSettings::setApiKey(const QString &value)
{
    m_apiKey = value;
    Q_EMIT apiKeyChanged();
    const QString key = keyText(Keys::apiKey);
    const CredentialStore::Status status = m_apiKey.isEmpty() ? m_credentials->remove(key)
                                                              : m_credentials->write(key, m_apiKey);
    const bool stored = status != CredentialStore::Status::unavailable;
    // A plain copy from an older version is kept only so that a key is not lost while no
    // secure store answers. Once the user clears the key, or enters another one, it is stale:
    // left in place it would come back at the next start in place of the key the user chose.
    bool removedPlain = false;
    // Example with no credential store answering and "old" in the plain file: typing "new" deletes
    // it and sets removedPlain; typing "old" again keeps it; clearing the key deletes it but
    // leaves removedPlain false, as no typed key took its place. Once the credential store has
    // answered, the plain copy goes in each case.
    if (m_store->contains(key) && (stored || m_apiKey.isEmpty() || m_store->value(key).toString() != m_apiKey)) {
        m_store->remove(key);
        m_store->sync();
        removedPlain = !stored && !m_apiKey.isEmpty();
    }
    // When nothing was stored and nothing removed, the removed flag keeps its value. A second key
    // typed in the same session finds no plain copy any more, and the flag set by the first one
    // stays true.
    setApiKeyStoredSecurely(stored);
    if (stored)
        setPlainApiKeyRemoved(false);
    else if (removedPlain)
        setPlainApiKeyRemoved(true);
}

void AppSettings::setPlainApiKeyRemoved(bool value)
{
    if (m_plainApiKeyRemoved == value)
        return;
    m_plainApiKeyRemoved = value;
    Q_EMIT plainApiKeyRemovedChanged();
}

void AppSettings::setProvider(AIProvider value)
{
    m_provider = value;
    Q_EMIT providerChanged();
    writeValue(Keys::provider, rawValue(m_provider));
}

void AppSettings::setModelName(const QString &value)
{
    m_modelName = value;
    Q_EMIT modelNameChanged();
    writeValue(Keys::modelName, m_modelName);
}

// Both forms are set before the signal, so a slot reading either getter sees the same folder. The
// store receives text, which load() turns back into bytes with encodeName.
void AppSettings::setOutputFolderPath(const QString &value)
{
    m_outputFolderPath = value;
    m_outputFolder = QFile::encodeName(value);
    Q_EMIT outputFolderPathChanged();
    writeValue(Keys::outputFolderPath, m_outputFolderPath);
}

void AppSettings::setOutputFolder(const QByteArray &native)
{
    // Decoding and encoding again shows whether text can carry the name. With UTF-8 names, a lone
    // byte FF decodes to U+FFFD, which encodes to the three bytes EF BF BD and not to FF; such a
    // name is stored as a byte array, the type load() checks for. Names that survive the round
    // trip take the text path.
    if (QFile::encodeName(QFile::decodeName(native)) == native) {
        setOutputFolderPath(QFile::decodeName(native));
        return;
    }
    m_outputFolderPath = QFile::decodeName(native);
    m_outputFolder = native;
    Q_EMIT outputFolderPathChanged();
    writeValue(Keys::outputFolderPath, m_outputFolder);
}

void AppSettings::setOverwriteOriginals(bool value)
{
    m_overwriteOriginals = value;
    Q_EMIT overwriteOriginalsChanged();
    writeValue(Keys::overwriteOriginals, m_overwriteOriginals);
}

void AppSettings::setFilenamePattern(FilenamePattern value)
{
    m_filenamePattern = value;
    Q_EMIT filenamePatternChanged();
    writeValue(Keys::filenamePattern, rawValue(m_filenamePattern));
}

void AppSettings::setCustomPrompt(const QString &value)
{
    m_customPrompt = value;
    Q_EMIT customPromptChanged();
    writeValue(Keys::customPrompt, m_customPrompt);
}

void AppSettings::setCertaintyThreshold(int value)
{
    m_certaintyThreshold = value;
    Q_EMIT certaintyThresholdChanged();
    writeValue(Keys::certaintyThreshold, m_certaintyThreshold);
}

void AppSettings::setReduceImageSize(bool value)
{
    m_reduceImageSize = value;
    Q_EMIT reduceImageSizeChanged();
    writeValue(Keys::reduceImageSize, m_reduceImageSize);
}

void AppSettings::setMaxConcurrentRequests(int value)
{
    m_maxConcurrentRequests = value;
    Q_EMIT maxConcurrentRequestsChanged();
    writeValue(Keys::maxConcurrentRequests, m_maxConcurrentRequests);
}

// Takes the new total, not an amount to add.
void AppSettings::setCumulativeSpend(double value)
{
    m_cumulativeSpend = value;
    Q_EMIT cumulativeSpendChanged();
    writeValue(Keys::cumulativeSpend, m_cumulativeSpend);
}

// Goes through the setter so that the zero is also announced and saved.
void AppSettings::resetCumulativeSpend()
{
    setCumulativeSpend(0);
}

void AppSettings::setSkipExistingCoordinates(bool value)
{
    m_skipExistingCoordinates = value;
    Q_EMIT skipExistingCoordinatesChanged();
    writeValue(Keys::skipExistingCoordinates, m_skipExistingCoordinates);
}

void AppSettings::setExtrapolateDates(bool value)
{
    m_extrapolateDates = value;
    Q_EMIT extrapolateDatesChanged();
    writeValue(Keys::extrapolateDates, m_extrapolateDates);
}

void AppSettings::setExtrapolateCoordinates(bool value)
{
    m_extrapolateCoordinates = value;
    Q_EMIT extrapolateCoordinatesChanged();
    writeValue(Keys::extrapolateCoordinates, m_extrapolateCoordinates);
}

void AppSettings::setLocationHint(const QString &value)
{
    m_locationHint = value;
    Q_EMIT locationHintChanged();
    writeValue(Keys::locationHint, m_locationHint);
}

// Saved as the table's text, not the enum's number, so reordering the enumerators does not change
// the meaning of existing settings.
void AppSettings::setProcessingMode(ProcessingMode value)
{
    m_processingMode = value;
    Q_EMIT processingModeChanged();
    writeValue(Keys::processingMode, rawValue(m_processingMode));
}

void AppSettings::setGeminiBaseUrl(const QString &value)
{
    m_geminiBaseUrl = value;
    Q_EMIT geminiBaseUrlChanged();
    writeValue(Keys::geminiBaseUrl, m_geminiBaseUrl);
}

void AppSettings::setOllamaBaseUrl(const QString &value)
{
    m_ollamaBaseUrl = value;
    Q_EMIT ollamaBaseUrlChanged();
    writeValue(Keys::ollamaBaseUrl, m_ollamaBaseUrl);
}

void AppSettings::setNominatimBaseUrl(const QString &value)
{
    m_nominatimBaseUrl = value;
    Q_EMIT nominatimBaseUrlChanged();
    writeValue(Keys::nominatimBaseUrl, m_nominatimBaseUrl);
}

void AppSettings::setGeocodingContact(const QString &value)
{
    m_geocodingContact = value;
    Q_EMIT geocodingContactChanged();
    writeValue(Keys::geocodingContact, m_geocodingContact);
}

// Stored as given, with the {z}, {x} and {y} placeholders still in it; TileLoader::urlFor fills
// them in for each tile.
void AppSettings::setMapTileUrl(const QString &value)
{
    m_mapTileUrl = value;
    Q_EMIT mapTileUrlChanged();
    writeValue(Keys::mapTileUrl, m_mapTileUrl);
}
