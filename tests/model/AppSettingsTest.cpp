/*
 * Checks how AppSettings loads, falls back, stores, signals and guards the API key, against a real
 * INI file in a temporary directory and an in-memory credential store. A typical test seeds the
 * file, opens a QSettings on it, builds an AppSettings from that, and then looks at the getters,
 * the signals, the raw file text or a second AppSettings. Seeding has to come before construction,
 * because the values are read once at that point. The file and the credential store belong to the
 * fixture, so objects in one test share them as successive runs of the program would, and
 * GoogleTest gives each test a fresh pair.
 */
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/AnalysisPrompt.h"
#include "Tesmora/platform/MemoryCredentialStore.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // The name is fixed, so within a test all stores and fileText() meet on one file; the
    // directory around it differs from test to test.
    QString path() const { return m_dir.filePath(QStringLiteral("Tesmora.conf")); }

    // A store as another process would see it: a fresh QSettings on the same file.
    std::unique_ptr<QSettings> openStore() const { return std::make_unique<QSettings>(path(), QSettings::IniFormat); }

    void store(const char *key, const QVariant &value) const
    {
        // The QSettings destructor writes pending changes out, so the value is on disk when this
        // function returns and the caller can build its AppSettings.
        auto s = openStore();
        s->setValue(QString::fromLatin1(key), value);
    }

    // Reads the bytes on disk without going through QSettings, which could answer from memory. A
    // file that was never created gives the same empty array as an empty one, so a check that some
    // text is absent says more once something has been written.
    QByteArray fileText() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    // Outlives the AppSettings objects that get its address, and keeps its entries from one to the
    // next, as a keyring does across a restart. It answers from the start unless a test calls
    // setAvailable(false).
    MemoryCredentialStore m_credentials;
};

using Keys = AppSettings::Keys;

} // namespace

TEST_F(AppSettingsTest, EmptyStoreGivesEveryDefault)
{
    // Declared before the settings that take its raw pointer: locals are destroyed in reverse
    // order, so the store outlives its user. The other tests keep the same order.
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_TRUE(settings.favoritePlaces().isEmpty());
    // A null and an empty QString compare equal, so this and the similar checks below accept
    // either.
    EXPECT_EQ(settings.apiKey(), QString());
    EXPECT_EQ(settings.provider(), AIProvider::gemini);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.1-flash-lite"));
    EXPECT_EQ(settings.outputFolderPath(), QString());
    EXPECT_FALSE(settings.overwriteOriginals());
    EXPECT_EQ(settings.filenamePattern(), FilenamePattern::original);
    EXPECT_EQ(settings.customPrompt(), builtInAnalysisPrompt());
    // This 80, and the 3 for maxConcurrentRequests, are also what a stored 0 reads as in
    // StoredValuesReadByTheirRules; a changed default has to be changed there too.
    EXPECT_EQ(settings.certaintyThreshold(), 80);
    EXPECT_TRUE(settings.reduceImageSize());
    EXPECT_EQ(settings.maxConcurrentRequests(), 3);
    EXPECT_EQ(settings.cumulativeSpend(), 0.0);
    EXPECT_TRUE(settings.skipExistingCoordinates());
    EXPECT_FALSE(settings.extrapolateDates());
    EXPECT_FALSE(settings.extrapolateCoordinates());
    EXPECT_EQ(settings.locationHint(), QString());
    EXPECT_EQ(settings.processingMode(), ProcessingMode::both);
    EXPECT_EQ(settings.geminiBaseUrl(), QStringLiteral("https://generativelanguage.googleapis.com"));
    EXPECT_EQ(settings.ollamaBaseUrl(), QStringLiteral("http://localhost:11434"));
    EXPECT_EQ(settings.nominatimBaseUrl(), QStringLiteral("https://nominatim.openstreetmap.org"));
    EXPECT_EQ(settings.mapTileUrl(), QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
    // Only presence is asked for, so the contact text can change without touching this test.
    EXPECT_FALSE(settings.geocodingContact().isEmpty());
    // Creating the object writes nothing.
    EXPECT_TRUE(fileText().isEmpty());
}

// The answer keys are looked for with their single quotes, so a mention of the bare word elsewhere
// in the prompt does not count.
TEST_F(AppSettingsTest, BuiltInPromptNamesTheAnswerKeys)
{
    const QString prompt = builtInAnalysisPrompt();
    for (const char *key :
        { "'date'", "'place'", "'dateExplanation'", "'locationExplanation'", "'latitude'", "'longitude'" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(prompt.contains(QString::fromLatin1(key)));
    }
    EXPECT_TRUE(prompt.contains(QStringLiteral("Return null for date or place if completely unknown.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(
        "CRITICAL \u2014 dateCertainty and locationCertainty values MUST be integers between 0 and 100 ONLY.")));
    // Counts the long dashes of the whole prompt, the one in the sentence above included. A
    // rewording that adds or drops one, or a wrong decoding of the source text, changes the 6.
    EXPECT_EQ(prompt.count(QChar(0x2014)), 6);
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
}

// Shows which stored values count as set. Zero does not for the two integers, while an empty text
// and a false do, even where the default is a non-empty text or true. Text that matches no raw
// value falls back to the default.
TEST_F(AppSettingsTest, StoredValuesReadByTheirRules)
{
    store(Keys::provider, QStringLiteral("Ollama (Local)"));
    store(Keys::certaintyThreshold, 0);
    store(Keys::maxConcurrentRequests, 0);
    // The key is present with an empty text, which must not be mistaken for a missing key: that
    // would bring back the default model name, and for customPrompt below the built-in prompt.
    store(Keys::modelName, QString());
    store(Keys::customPrompt, QString());
    store(Keys::reduceImageSize, false);
    store(Keys::skipExistingCoordinates, false);
    store(Keys::filenamePattern, QStringLiteral("Archive Format (YYYYMMDD_Name_Location)"));
    // This is not one of the raw texts, which look like "Location Only", so the mode reads as
    // both.
    store(Keys::processingMode, QStringLiteral("dateOnly"));
    // 1.25 has an exact binary form, so the plain equality check below needs no tolerance; 0.75
    // and 3.5 in later tests are chosen alike.
    store(Keys::cumulativeSpend, 1.25);
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_EQ(settings.provider(), AIProvider::ollama);
    EXPECT_EQ(settings.certaintyThreshold(), 80);
    EXPECT_EQ(settings.maxConcurrentRequests(), 3);
    EXPECT_EQ(settings.modelName(), QString());
    EXPECT_EQ(settings.customPrompt(), QString());
    EXPECT_FALSE(settings.reduceImageSize());
    EXPECT_FALSE(settings.skipExistingCoordinates());
    EXPECT_EQ(settings.filenamePattern(), FilenamePattern::fullArchive);
    EXPECT_EQ(settings.processingMode(), ProcessingMode::both);
    EXPECT_EQ(settings.cumulativeSpend(), 1.25);
}

// Integers are taken as they stand, without clamping: 250 and -5 come back unchanged although a
// percentage would end at 100. The text "abc" gives 80, since QVariant::toInt() makes 0 of it and
// a 0 reads as the default.
TEST_F(AppSettingsTest, IntegersAndEnumerationsAreNotValidated)
{
    struct Case {
        QVariant threshold;
        int expected;
    };
    const Case cases[] = { { 35, 35 }, { 250, 250 }, { -5, -5 }, { QStringLiteral("abc"), 80 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threshold.toString().toStdString());
        store(Keys::certaintyThreshold, c.threshold);
        // Lower-case "ollama" is the name of the case in code, not its raw text "Ollama (Local)",
        // so the provider falls back to gemini.
        store(Keys::provider, QStringLiteral("ollama"));
        store(Keys::maxConcurrentRequests, 5);
        // Each pass needs a new store and a new AppSettings, because an existing object would keep
        // the threshold of the pass before.
        auto s = openStore();
        AppSettings settings(s.get(), &m_credentials);
        EXPECT_EQ(settings.certaintyThreshold(), c.expected);
        EXPECT_EQ(settings.provider(), AIProvider::gemini);
        EXPECT_EQ(settings.maxConcurrentRequests(), 5);
    }
}

TEST_F(AppSettingsTest, EveryWriteReachesTheStoreAndNotifiesAlsoForEqualValues)
{
    auto s = openStore();
    AppSettings first(s.get(), &m_credentials);
    QSignalSpy spy(&first, &AppSettings::overwriteOriginalsChanged);
    // False is already the value in force, yet the signal must fire and the key must appear in the
    // store. A setter that returns early on equal values fails both checks.
    first.setOverwriteOriginals(false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(openStore()->contains(QString::fromLatin1(Keys::overwriteOriginals)));

    first.setProvider(AIProvider::ollama);
    first.setFilenamePattern(FilenamePattern::dateAndName);
    first.setCertaintyThreshold(65);
    first.setCumulativeSpend(0.75);
    first.setLocationHint(QStringLiteral("Lisbon, Portugal"));
    first.setProcessingMode(ProcessingMode::locationOnly);

    // Opened after the setters have run, so what it finds was handed to the store by them and not
    // held back in the first object.
    auto again = openStore();
    // The stored form is the raw text, not a number or the case name. Changing that text would
    // make existing files fall back to the default provider.
    EXPECT_EQ(again->value(QString::fromLatin1(Keys::provider)).toString(), QStringLiteral("Ollama (Local)"));
    AppSettings second(again.get(), &m_credentials);
    EXPECT_EQ(second.provider(), AIProvider::ollama);
    EXPECT_EQ(second.filenamePattern(), FilenamePattern::dateAndName);
    EXPECT_EQ(second.certaintyThreshold(), 65);
    EXPECT_EQ(second.cumulativeSpend(), 0.75);
    EXPECT_EQ(second.locationHint(), QStringLiteral("Lisbon, Portugal"));
    EXPECT_EQ(second.processingMode(), ProcessingMode::locationOnly);

    // An object reads the store only once: later writes by another object are not seen.
    first.setCertaintyThreshold(90);
    // The first object has just stored 90, while the second still gives the 65 it loaded.
    EXPECT_EQ(second.certaintyThreshold(), 65);
}

TEST_F(AppSettingsTest, ResetSpendStoresZero)
{
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    settings.setCumulativeSpend(3.5);
    // Attached after the setup write of 3.5, so the single signal counted belongs to the reset.
    QSignalSpy spy(&settings, &AppSettings::cumulativeSpendChanged);
    settings.resetCumulativeSpend();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(settings.cumulativeSpend(), 0.0);
    auto again = openStore();
    // Presence is checked first because a missing key also converts to 0.0; a reset that merely
    // removed the key would otherwise pass.
    ASSERT_TRUE(again->contains(QString::fromLatin1(Keys::cumulativeSpend)));
    EXPECT_EQ(again->value(QString::fromLatin1(Keys::cumulativeSpend)).toDouble(), 0.0);
}

TEST_F(AppSettingsTest, UndecodableFavouritesReadEmptyAndStayUntilTheNextChange)
{
    // The id is no UUID and both coordinates are missing, so the list cannot be decoded.
    const QByteArray broken = R"([{"id":"nope","name":"x"}])";
    store(Keys::favoritePlaces, broken);
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_TRUE(settings.favoritePlaces().isEmpty());
    // Loading must leave the unreadable value in place. Writing the empty list back at this point
    // would destroy data that might still be recovered.
    EXPECT_EQ(openStore()->value(QString::fromLatin1(Keys::favoritePlaces)).toByteArray(), broken);

    QList<FavoritePlace> places = settings.favoritePlaces();
    places.append(FavoritePlace(QStringLiteral("Home"), 47.5, 8.5));
    // The setter stores the whole list, so this explicit change is what finally replaces the
    // broken value, with one entry.
    settings.setFavoritePlaces(places);
    auto again = openStore();
    AppSettings second(again.get(), &m_credentials);
    // Fatal on a mismatch, since front() on an empty list is undefined.
    ASSERT_EQ(second.favoritePlaces().size(), 1);
    EXPECT_EQ(second.favoritePlaces().front().name, QStringLiteral("Home"));
}

// A favourite off the globe is left out as the settings are read; the others stay.
TEST_F(AppSettingsTest, FavouritesOutsideTheCoordinateRangeAreLeftOut)
{
    // All seven entries are well formed, so the list decodes and the range rule drops single
    // entries. The limits are inclusive: 90/180 and -90/-180 stay, while -90.000001 and 180.000001
    // go. The 1e300 pair is finite, so a test for NaN or infinity alone would let it through.
    const QByteArray stored = R"([
        {"id":"A1B2C3D4-0000-4000-8000-000000000001","name":"north pole","latitude":90,"longitude":180},
        {"id":"A1B2C3D4-0000-4000-8000-000000000002","name":"too far north","latitude":500,"longitude":2},
        {"id":"A1B2C3D4-0000-4000-8000-000000000003","name":"too far west","latitude":1,"longitude":-1000},
        {"id":"A1B2C3D4-0000-4000-8000-000000000004","name":"south pole","latitude":-90,"longitude":-180},
        {"id":"A1B2C3D4-0000-4000-8000-000000000005","name":"just past","latitude":-90.000001,"longitude":0},
        {"id":"A1B2C3D4-0000-4000-8000-000000000006","name":"just east","latitude":0,"longitude":180.000001},
        {"id":"A1B2C3D4-0000-4000-8000-000000000007","name":"huge","latitude":1e300,"longitude":1e300}])";
    store(Keys::favoritePlaces, stored);
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    QStringList names;
    for (const FavoritePlace &place : settings.favoritePlaces())
        names << place.name;
    // Comparing the lists also fixes the order: the survivors keep their stored sequence.
    EXPECT_EQ(names, (QStringList { QStringLiteral("north pole"), QStringLiteral("south pole") }));
}

TEST_F(AppSettingsTest, ApiKeyLivesInTheCredentialStoreOnly)
{
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    settings.setApiKey(QStringLiteral("AIza-secret-1"));
    EXPECT_TRUE(settings.apiKeyStoredSecurely());
    QString stored;
    ASSERT_EQ(m_credentials.read(QStringLiteral("tesmora_api_key"), &stored), CredentialStore::Status::ok);
    EXPECT_EQ(stored, QStringLiteral("AIza-secret-1"));
    // Makes sure something is written to the file. If it did not exist, fileText() would be empty
    // and the next check would pass without proving anything.
    settings.setModelName(QStringLiteral("gemini-x"));
    EXPECT_FALSE(fileText().contains("AIza-secret-1"));

    auto again = openStore();
    // Shares only the file and the credential store with the first object; as the file lacks the
    // key, it must come from the credential store.
    AppSettings second(again.get(), &m_credentials);
    EXPECT_EQ(second.apiKey(), QStringLiteral("AIza-secret-1"));
}

TEST_F(AppSettingsTest, PlainKeyIsMovedIntoTheCredentialStore)
{
    store(Keys::apiKey, QStringLiteral("old-plain-key"));
    auto s = openStore();
    // The constructor alone does the move; no setter is called before the checks.
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_EQ(settings.apiKey(), QStringLiteral("old-plain-key"));
    EXPECT_TRUE(settings.apiKeyStoredSecurely());
    EXPECT_TRUE(m_credentials.contains(QStringLiteral("tesmora_api_key")));
    EXPECT_FALSE(fileText().contains("old-plain-key"));
}

TEST_F(AppSettingsTest, PlainCopyBesideTheSecureEntryIsRemovedAtLoad)
{
    // Sets up the conflict of two different keys. The secure entry wins, and the plain one is
    // deleted rather than copied over it.
    ASSERT_EQ(m_credentials.write(QStringLiteral("tesmora_api_key"), QStringLiteral("secure-key")),
        CredentialStore::Status::ok);
    store(Keys::apiKey, QStringLiteral("left-plain-key"));
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_EQ(settings.apiKey(), QStringLiteral("secure-key"));
    EXPECT_TRUE(settings.apiKeyStoredSecurely());
    EXPECT_FALSE(fileText().contains("left-plain-key"));
    // The key itself must be gone, not just emptied.
    EXPECT_FALSE(openStore()->contains(QString::fromLatin1(Keys::apiKey)));
}

// Follows one plain copy through an outage: kept at load, kept when the same key is entered,
// dropped for a different one, and finally replaced by a secure entry. The flag plainApiKeyRemoved
// marks the stretch in which the copy is gone and the current key exists in memory alone.
TEST_F(AppSettingsTest, WithoutCredentialStoreTheKeyStaysInMemoryAndNothingNewIsWrittenInTheClear)
{
    // Has to precede construction, because loading already tries to move a plain key.
    m_credentials.setAvailable(false);
    store(Keys::apiKey, QStringLiteral("old-plain-key"));
    auto s = openStore();
    AppSettings settings(s.get(), &m_credentials);
    EXPECT_EQ(settings.apiKey(), QStringLiteral("old-plain-key"));
    EXPECT_FALSE(settings.apiKeyStoredSecurely());
    // Loading leaves the old copy where it was (it is not lost), and the same key entered again
    // keeps it.
    EXPECT_TRUE(fileText().contains("old-plain-key"));
    settings.setApiKey(QStringLiteral("old-plain-key"));
    EXPECT_TRUE(fileText().contains("old-plain-key"));
    EXPECT_FALSE(settings.plainApiKeyRemoved());

    // Another key typed supersedes it: the stale copy goes, and the new key never joins it.
    QSignalSpy removed(&settings, &AppSettings::plainApiKeyRemovedChanged);
    settings.setApiKey(QStringLiteral("new-key-typed"));
    EXPECT_EQ(settings.apiKey(), QStringLiteral("new-key-typed"));
    EXPECT_FALSE(settings.apiKeyStoredSecurely());
    EXPECT_TRUE(settings.plainApiKeyRemoved());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_FALSE(fileText().contains("old-plain-key"));
    EXPECT_FALSE(fileText().contains("new-key-typed"));
    {
        // A restart without a keyring: the old key does not come back in place of the new one.
        auto again = openStore();
        AppSettings restarted(again.get(), &m_credentials);
        EXPECT_TRUE(restarted.apiKey().isEmpty());
        // The flag describes what this object did and is not carried over a restart.
        EXPECT_FALSE(restarted.plainApiKeyRemoved());
    }

    // Once the store answers again, the next change goes there and the plain copy goes away.
    m_credentials.setAvailable(true);
    QSignalSpy spy(&settings, &AppSettings::apiKeyStoredSecurelyChanged);
    // The text equals the key already in memory, but it must still be written, as it has not
    // reached the credential store yet. Skipping equal values would leave it unsaved.
    settings.setApiKey(QStringLiteral("new-key-typed"));
    EXPECT_TRUE(settings.apiKeyStoredSecurely());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(settings.plainApiKeyRemoved());
    EXPECT_FALSE(fileText().contains("old-plain-key"));
}

// With the store available, loading has already moved the key there, so clearing must delete that
// entry as well. Otherwise the last object, which shares the credential store, would read it back.
TEST_F(AppSettingsTest, ClearingTheKeyRemovesThePlainCopyAlsoWithoutCredentialStore)
{
    // The user empties the field to get rid of the key: the old copy in the clear must not
    // survive to come back at the next start.
    for (bool available : { false, true }) {
        SCOPED_TRACE(available ? "credential store answers" : "no credential store");
        m_credentials.setAvailable(available);
        // Seeded anew in each pass, because the pass before removed it.
        store(Keys::apiKey, QStringLiteral("old-plain-key"));
        auto s = openStore();
        AppSettings settings(s.get(), &m_credentials);
        settings.setApiKey(QString());
        EXPECT_EQ(settings.apiKey(), QString());
        EXPECT_FALSE(fileText().contains("old-plain-key"));
        auto again = openStore();
        EXPECT_FALSE(again->contains(QString::fromLatin1(Keys::apiKey)));
        AppSettings next(again.get(), &m_credentials);
        EXPECT_EQ(next.apiKey(), QString());
    }
}
