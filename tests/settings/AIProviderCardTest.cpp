/*
 * Drives an AIProviderCard with mouse and key events and compares what it shows with what
 * AppSettings and the credential store hold. An Ollama check probes the server and, if that
 * succeeds, asks for the model list; a FakeOllamaService answers both, from queued replies first
 * and then from its default list. Replies and settings therefore have to be in place before the
 * card is shown or clicked. The key tests follow typed text from the field into the credential
 * store, also when the window closes in mid-edit or the store is unavailable.
 */
#include "Tesmora/settings/AIProviderCard.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/platform/KeychainCredentialStore.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "tests/support/FakeOllamaService.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/UrlRecorder.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// Yields an address where nothing listens any more: the URL is copied out while the server exists,
// and the server is destroyed on return. A connection to it is refused at once instead of running
// into a timeout.
QString refusedBaseUrl()
{
    LoopbackServer gone;
    return gone.baseUrl();
}

class AIProviderCardTest : public ScreenTest {
protected:
    // The address is set before a card exists, so that no check goes to a real Ollama on the
    // machine running the tests.
    AIProviderCardTest() { settings.setOllamaBaseUrl(ollama.baseUrl()); }

    // The card in a window, as the settings screen shows it; shown, it checks Ollama when chosen.
    AIProviderCard &showCard(int probeMs = 3000, int listMs = 60000)
    {
        // A second call in one test replaces the window and destroys the earlier card with it, so
        // a reference returned before is then dangling.
        window = std::make_unique<QWidget>();
        card = new AIProviderCard(settings, window.get());
        // Showing the card can start a check, so the limits have to be set before the window
        // appears.
        card->setOllamaTimeouts(probeMs, listMs);
        card->resize(700, 400);
        showOnScreen(*window, { 720, 420 });
        return *card;
    }

    void choose(AIProvider provider)
    {
        // Segment 0 is Gemini and segment 1 is Ollama. The click goes through the picker, so the
        // card's own reaction to a change of provider is exercised, not just the setting.
        QTest::mouseClick(card->providerPicker()->segment(provider == AIProvider::gemini ? 0 : 1), Qt::LeftButton);
    }

    // Waits for every check, the dropped ones included, to come back.
    void waitForChecks()
    {
        // A failed ASSERT in a helper leaves the helper, not the test that called it; the test
        // carries on with its own expectations.
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->checksInFlight() == 0; }, 10000));
        settle();
    }

    // The count runs from the start of the test, not from the last click: after one failed probe,
    // a request from the next check is number 2.
    void waitForRequests(size_t count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ollama.calls().size() >= count; }, 10000));
    }

    QStringList menuEntries(QComboBox *menu) const
    {
        QStringList entries;
        for (int i = 0; i < menu->count(); ++i)
            entries << menu->itemText(i);
        return entries;
    }

    FakeOllamaService ollama;
    // Declared after the server, so it is destroyed before it: the card is gone by the time the
    // fake service shuts down.
    std::unique_ptr<QWidget> window;
    AIProviderCard *card = nullptr;
};

} // namespace

TEST_F(AIProviderCardTest, ProviderSwitchingShowsItsSectionAndAppliesTheModelRules)
{
    settings.setModelName(QStringLiteral("gemini-2.5-flash"));
    showCard();
    EXPECT_EQ(card->title(), QStringLiteral("AI Provider & Model Setup"));
    EXPECT_EQ(card->providerPicker()->segment(0)->text(), QStringLiteral("Google Gemini"));
    EXPECT_EQ(card->providerPicker()->segment(1)->text(), QStringLiteral("Ollama (Local)"));
    EXPECT_EQ(card->providerPicker()->currentIndex(), 0);
    EXPECT_TRUE(card->geminiSection()->isVisible());
    EXPECT_FALSE(card->ollamaSection()->isVisible());
    EXPECT_EQ(card->geminiModelMenu()->currentText(), QStringLiteral("Gemini 2.5 Flash"));
    EXPECT_TRUE(ollama.calls().empty()) << "Gemini chosen: no check of the local server";

    // The Gemini segment again is no change: the chosen model stays.
    choose(AIProvider::gemini);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-2.5-flash"));

    // The list has to be ready before the click, because choosing Ollama starts the check that
    // reads it. The stored Gemini name is not in that list, so the first installed model replaces
    // it.
    ollama.setModels({ QStringLiteral("llava:latest") });
    choose(AIProvider::ollama);
    EXPECT_EQ(settings.provider(), AIProvider::ollama);
    EXPECT_FALSE(card->geminiSection()->isVisible());
    EXPECT_TRUE(card->ollamaSection()->isVisible());
    waitForChecks();
    EXPECT_EQ(settings.modelName(), QStringLiteral("llava:latest"));
    EXPECT_EQ(card->ollamaModelMenu()->currentText(), QStringLiteral("llava:latest"));

    // Back to Gemini: always the recommended model, whatever was chosen before.
    choose(AIProvider::gemini);
    EXPECT_EQ(settings.provider(), AIProvider::gemini);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.1-flash-lite"));
    EXPECT_EQ(card->geminiModelMenu()->currentText(), QStringLiteral("Gemini 3.1 Flash Lite (Recommended)"));
    EXPECT_TRUE(card->geminiSection()->isVisible());
}

TEST_F(AIProviderCardTest, GeminiMenuStoresTheModelIdAndShowsNoSelectionForAnotherName)
{
    settings.setModelName(QStringLiteral("gemini-1.0-pro-vision"));
    showCard();
    QComboBox *menu = card->geminiModelMenu();
    EXPECT_EQ(menuEntries(menu),
        (QStringList { QStringLiteral("Gemini 3.1 Flash Lite (Recommended)"), QStringLiteral("Gemini 3.5 Flash"),
            QStringLiteral("Gemini 2.5 Flash") }));
    // The stored name matches none of the three entries, so the menu has no current row. The first
    // Down key then goes from -1 to row 0 and the second to row 1, and each step stores that row's
    // model id, not its label.
    EXPECT_EQ(menu->currentIndex(), -1);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-1.0-pro-vision")) << "nothing corrects it";

    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.1-flash-lite"));
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.5-flash"));
    EXPECT_EQ(menu->currentText(), QStringLiteral("Gemini 3.5 Flash"));
}

TEST_F(AIProviderCardTest, OllamaSectionFollowsTheServer)
{
    const QString gemini = QStringLiteral("gemini-3.5-flash");
    const QString noModels =
        QStringLiteral("No models found. Install a multimodal model (e.g. llava) via Ollama first.");
    const QString startOllama = QStringLiteral("Start Ollama to see your installed models.");
    // One row describes a server, the model stored beforehand and what the card must then show.
    // The rows share one fake service, so a row queues no more replies than its check asks for; a
    // leftover would answer the next row's probe.
    struct Case {
        const char *name;
        // With two replies the first answers the probe and the second the list request. That is
        // how a row can have a running server and still no usable list.
        std::vector<LoopbackServer::Reply> tags; // queued before the default list
        QStringList models; // the default list
        QString stored;
        bool refused = false;
        bool running;
        QStringList shown;
        // An empty list that was read clears the stored model, while a list that failed to arrive
        // or to parse leaves it alone. The warning is the same in both cases, so this value is
        // what tells them apart.
        QString expectedModel;
        QString warning; // empty: the menu and the multimodal note instead
    };
    // A stored model that is installed is kept even when it is not first, as with moondream:latest
    // in second place. The comparison ignores letter case but the server's spelling is stored:
    // llava:latest becomes LLaVA:latest and does not fall back to another entry.
    const Case cases[] = {
        { "server down", {}, {}, gemini, true, false, {}, gemini, startOllama },
        { "a server that never answers",
            { FakeOllamaService::delayed(FakeOllamaService::modelList({ "llava" }), 5000) }, {}, gemini, false, false,
            {}, gemini, startOllama },
        { "models, none of them set", {}, { "llava:13b", "llama3:8b" }, gemini, false, true,
            { "llava:13b", "llama3:8b" }, "llava:13b", {} },
        { "the second model already set", {}, { "llava:13b", "moondream:latest" }, "moondream:latest", false, true,
            { "llava:13b", "moondream:latest" }, "moondream:latest", {} },
        { "only the letter case differs", {}, { "LLaVA:latest", "llava:7b" }, "llava:latest", false, true,
            { "LLaVA:latest", "llava:7b" }, "LLaVA:latest", {} },
        { "no models installed", {}, {}, gemini, false, true, {}, QString(), noModels },
        { "a list that cannot be read", { FakeOllamaService::modelList({}), FakeOllamaService::malformedBody() }, {},
            gemini, false, true, {}, gemini, noModels },
        { "a list that never comes",
            { FakeOllamaService::modelList({}),
                FakeOllamaService::delayed(FakeOllamaService::modelList({ "x" }), 5000) },
            {}, gemini, false, true, {}, gemini, noModels },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &reply : c.tags)
            ollama.enqueueTags(reply);
        ollama.setModels(c.models);
        // For the refused row the fake service is bypassed altogether, so its call list and queue
        // are untouched by that check.
        settings.setOllamaBaseUrl(c.refused ? refusedBaseUrl() : ollama.baseUrl());
        settings.setProvider(AIProvider::ollama);
        settings.setModelName(c.stored);
        // Shown while Ollama is chosen: the card checks at once.
        showCard(300, 300);
        waitForChecks();

        EXPECT_FALSE(card->isRefreshingOllama());
        EXPECT_EQ(card->ollamaRunning(), c.running);
        EXPECT_EQ(card->ollamaStatusText()->text(),
            c.running ? QStringLiteral("Ollama is running") : QStringLiteral("Ollama is not running"));
        EXPECT_EQ(card->ollamaStatusColor(), c.running ? Color::emerald() : Color::red());
        EXPECT_EQ(card->retryButton()->isVisible(), !c.running);
        EXPECT_EQ(menuEntries(card->ollamaModelMenu()), c.shown);
        EXPECT_EQ(settings.modelName(), c.expectedModel);
        // The warning takes the place of the menu and the note: either it is visible or those two
        // are, never a mixture.
        EXPECT_EQ(card->ollamaWarning()->isVisible(), !c.warning.isEmpty());
        EXPECT_EQ(card->ollamaModelMenu()->isVisible(), c.warning.isEmpty());
        EXPECT_EQ(card->multimodalNote()->isVisible(), c.warning.isEmpty());
        if (!c.warning.isEmpty())
            EXPECT_EQ(card->ollamaWarningText()->text(), c.warning);
        else
            EXPECT_EQ(card->ollamaModelMenu()->currentText(), c.expectedModel);
    }
}

TEST_F(AIProviderCardTest, RefreshShowsItIsBusyUntilTheAnswerAndRetryChecksAgain)
{
    settings.setProvider(AIProvider::ollama);
    // The failure is used up by the probe, so no list request follows and the retry below starts
    // with an empty queue.
    ollama.enqueueTags(FakeOllamaService::failure(503));
    showCard();
    waitForChecks();
    ASSERT_FALSE(card->ollamaRunning());
    ASSERT_TRUE(card->retryButton()->isVisible());

    ollama.setModels({ QStringLiteral("bakllava:7b") });
    QTest::mouseClick(card->retryButton(), Qt::LeftButton);
    waitForChecks();
    EXPECT_TRUE(card->ollamaRunning());
    EXPECT_FALSE(card->retryButton()->isVisible());
    EXPECT_EQ(settings.modelName(), QStringLiteral("bakllava:7b"));

    // The delay holds back the refresh's probe, which leaves time to look at the busy state; the
    // list request after it gets the default list.
    ollama.enqueueTags(FakeOllamaService::delayed(FakeOllamaService::modelList({ "bakllava:7b" }), 300));
    EXPECT_TRUE(card->refreshButton()->isEnabled());
    EXPECT_FALSE(card->refreshButton()->property("busy").toBool());
    QTest::mouseClick(card->refreshButton(), Qt::LeftButton);
    // Read straight after the click, without waiting: the button has to be disabled by the click
    // itself, or a quick second click could start another check.
    EXPECT_FALSE(card->refreshButton()->isEnabled());
    EXPECT_TRUE(card->refreshButton()->property("busy").toBool());
    EXPECT_TRUE(card->ollamaRunning()) << "the last answer shows until the new one comes";
    EXPECT_EQ(menuEntries(card->ollamaModelMenu()), QStringList { QStringLiteral("bakllava:7b") });
    waitForChecks();
    EXPECT_TRUE(card->refreshButton()->isEnabled());
    EXPECT_FALSE(card->refreshButton()->property("busy").toBool());
}

TEST_F(AIProviderCardTest, AnAnswerThatArrivesAfterANewerCheckIsDropped)
{
    // The requests run in this order: number 1 is the failed probe on showing, number 2 the slow
    // probe of the first retry, and the later ones belong to the second retry. If the late failure
    // of number 2 were applied, the card would end up saying that Ollama is not running.
    settings.setProvider(AIProvider::ollama);
    settings.setModelName(QStringLiteral("gemini-3.1-flash-lite"));
    ollama.enqueueTags(FakeOllamaService::failure(500));
    showCard();
    waitForChecks();
    ASSERT_TRUE(card->retryButton()->isVisible());

    // The first check waits for a slow server; the user retries and the second is answered.
    ollama.enqueueTags(FakeOllamaService::delayed(FakeOllamaService::failure(500), 1500));
    QTest::mouseClick(card->retryButton(), Qt::LeftButton);
    // The slow reply must be taken by the first retry before the second click; otherwise the newer
    // check could receive it and the order under test would be reversed. Its 1500 delay is below
    // the default probe limit of 3000, so the older check is not simply timing out.
    waitForRequests(2);
    ollama.setModels({ QStringLiteral("llava:latest") });
    QTest::mouseClick(card->retryButton(), Qt::LeftButton);
    waitForChecks();

    EXPECT_TRUE(card->ollamaRunning());
    EXPECT_EQ(menuEntries(card->ollamaModelMenu()), QStringList { QStringLiteral("llava:latest") });
    EXPECT_EQ(settings.modelName(), QStringLiteral("llava:latest"));
    EXPECT_FALSE(card->isRefreshingOllama());
}

TEST_F(AIProviderCardTest, AnOllamaAnswerNeverNamesTheModelOnceGeminiIsChosenAgain)
{
    settings.setModelName(QStringLiteral("gemini-2.5-flash"));
    showCard();
    ollama.setModels({ QStringLiteral("llava:latest") });
    choose(AIProvider::ollama);
    // Without letting the event loop run, so the server's answer is usually on its way to the
    // card (not cancelled) when Gemini is chosen.
    QElapsedTimer waited;
    // Two calls mean that the probe was answered and the list has been requested. The time limit
    // only keeps the loop from hanging; running out of it does not fail the test.
    waited.start();
    while (ollama.calls().size() < 2 && waited.elapsed() < 10000)
        std::this_thread::yield();
    // click() acts within the call, so the provider changes before the event loop can hand the
    // pending answer to the card.
    card->providerPicker()->segment(0)->click();
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.1-flash-lite"));
    // The card stops looking busy as soon as Gemini is chosen, even if the old check is still in
    // flight. The same values are read again after waitForChecks, when a late answer has had its
    // chance to overwrite them.
    EXPECT_FALSE(card->isRefreshingOllama());
    waitForChecks();

    EXPECT_EQ(settings.provider(), AIProvider::gemini);
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-3.1-flash-lite"));
    EXPECT_FALSE(card->isRefreshingOllama());
    EXPECT_TRUE(card->geminiSection()->isVisible());
}

TEST_F(AIProviderCardTest, ClosingTheCardDuringACheckDropsTheAnswer)
{
    settings.setProvider(AIProvider::ollama);
    // A name the server does not list: if the answer were still applied, it would be replaced by
    // llava:latest, so an unchanged name shows that the answer was dropped.
    settings.setModelName(QStringLiteral("gemini-2.5-flash"));
    ollama.enqueueTags(FakeOllamaService::delayed(FakeOllamaService::modelList({ "llava:latest" }), 5000));
    showCard();
    // Makes sure a check is under way before the card is destroyed. From the next line on the card
    // pointer is dangling, so waitForChecks cannot be used for the rest of this test.
    waitForRequests(1);
    window.reset();
    // The cancelled check ends at once and has no card to answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ollama.server().requestCount() >= 1; }, 1000));
    settle();
    EXPECT_EQ(settings.modelName(), QStringLiteral("gemini-2.5-flash"));
}

TEST_F(AIProviderCardTest, TheKeyIsStoredWhenEditingEndsAndIsNeverShownInTheClear)
{
    const QString key = QStringLiteral("AIzaSyTest-0123456789");
    showCard();
    QLineEdit *field = card->apiKeyField();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("AIza..."));

    // The capture spans both the typing and the storing, so output from either step would be
    // caught by the search for the key further down.
    const QString printed = StdoutCapture::run([&] {
        field->setFocus();
        QTest::keyClicks(field, key);
        EXPECT_TRUE(settings.apiKey().isEmpty()) << "not stored on every keystroke";
        EXPECT_FALSE(credentials.contains(QLatin1String(AppSettings::Keys::apiKey)));
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_EQ(settings.apiKey(), key);
    QString stored;
    EXPECT_EQ(credentials.read(QLatin1String(AppSettings::Keys::apiKey), &stored), CredentialStore::Status::ok);
    EXPECT_EQ(stored, key);
    // The key belongs in the credential store; the ordinary settings store must not even have an
    // entry under its name.
    EXPECT_FALSE(store.allKeys().contains(QLatin1String(AppSettings::Keys::apiKey)));

    // displayText() is what the field paints, with the echo mode applied, whereas text() would
    // return the key itself.
    EXPECT_NE(field->displayText(), key);
    EXPECT_FALSE(printed.contains(key));
    for (const QLabel *label : card->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(key)) << label->text().toStdString();
    EXPECT_FALSE(field->toolTip().contains(key));
    EXPECT_FALSE(card->apiKeyNotice()->isVisible());

    // Leaving the field stores as well.
    field->setFocus();
    // End puts the cursor behind the last character and drops any selection, so Backspace removes
    // exactly one character. That is why the expected value is the key without its last character.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    card->getKeyButton()->setFocus();
    EXPECT_EQ(settings.apiKey(), key.chopped(1));
}

TEST_F(AIProviderCardTest, AKeyTypedAndTheWindowClosedAtOnceIsStored)
{
    const QString key = QStringLiteral("AIzaSyClosedAtOnce-42");
    showCard();
    // A field has focus only in an active window; without this wait the test could close the
    // window with nothing being edited.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QLineEdit *field = card->apiKeyField();
    const QString printed = StdoutCapture::run([&] {
        field->setFocus();
        QTest::keyClicks(field, key);
        ASSERT_TRUE(field->hasFocus());
        EXPECT_FALSE(credentials.contains(QLatin1String(AppSettings::Keys::apiKey))) << "stored when editing ends";
        // No Return, no other click: the window goes while the field still has the focus.
        window->close();
    });
    EXPECT_EQ(settings.apiKey(), key);
    QString stored;
    EXPECT_EQ(credentials.read(QLatin1String(AppSettings::Keys::apiKey), &stored), CredentialStore::Status::ok);
    EXPECT_EQ(stored, key);
    // Settings can be held in memory for a while. Writing them out first makes the search of the
    // raw file below meaningful.
    store.sync();
    EXPECT_FALSE(store.allKeys().contains(QLatin1String(AppSettings::Keys::apiKey)));
    QFile file(store.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(key.toUtf8())) << "never on disk in the clear";
    EXPECT_FALSE(printed.contains(key)) << "never logged";
}

// On X11 a closed window is told it lost the focus only after a delay, and closing the last
// window ends the program first: no focus-out reaches the field.
TEST_F(AIProviderCardTest, AKeyTypedIsStoredWhenTheWindowClosesBeforeTheFieldHearsItLostTheFocus)
{
    const QString key = QStringLiteral("AIzaSyNoFocusOut-7");
    showCard();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QLineEdit *field = card->apiKeyField();
    field->setFocus();
    QTest::keyClicks(field, key);
    ASSERT_TRUE(field->hasFocus());
    // Returning true from the filter stops the event before the field sees it, so the
    // store-on-focus-out path cannot run. Other events pass through unchanged.
    struct NoFocusOut : QObject {
        bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::FocusOut; }
    } noFocusOut;
    field->installEventFilter(&noFocusOut);
    window->close();
    field->removeEventFilter(&noFocusOut);
    // Checked without settling first: the key has to be stored during close() itself, as no later
    // event can be counted on.
    EXPECT_EQ(settings.apiKey(), key);
    QString stored;
    EXPECT_EQ(credentials.read(QLatin1String(AppSettings::Keys::apiKey), &stored), CredentialStore::Status::ok);
    EXPECT_EQ(stored, key);
}

TEST_F(AIProviderCardTest, TheKeyFieldSaysWhenTheKeyIsKeptForThisSessionOnly)
{
    showCard();
    QLineEdit *field = card->apiKeyField();
    EXPECT_FALSE(card->apiKeyNotice()->isVisible());

    // The store goes away after the card was built, so the notice has to appear in response to the
    // failed save and not from a check at start-up.
    credentials.setAvailable(false);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("AIzaSession"));
    QTest::keyClick(field, Qt::Key_Return);
    // The key itself is still accepted; this flag reports where it is kept, and the notice follows
    // it.
    EXPECT_FALSE(settings.apiKeyStoredSecurely());
    EXPECT_TRUE(card->apiKeyNotice()->isVisible());
    EXPECT_TRUE(card->apiKeyNotice()->text().contains(QStringLiteral("Secret Service")));
    EXPECT_TRUE(card->apiKeyNotice()->text().contains(QStringLiteral("this session only")));
    // Plain text keeps a character such as < in the notice from being read as markup.
    EXPECT_EQ(card->apiKeyNotice()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(store.allKeys().contains(QLatin1String(AppSettings::Keys::apiKey))) << "never a plain copy";

    // The keyring answers again: the next edit stores the key there and the notice goes.
    credentials.setAvailable(true);
    // Return leaves the focus in the field, so X is appended to the session key and the whole text
    // is saved. An actual edit is used here because it is what makes the card try the store again.
    QTest::keyClicks(field, QStringLiteral("X"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(settings.apiKeyStoredSecurely());
    EXPECT_FALSE(card->apiKeyNotice()->isVisible());

    // A window opened while no keyring answers says so from the start.
    MemoryCredentialStore absent;
    absent.setAvailable(false);
    // A separate settings object on the same file but with its own unavailable store. The card is
    // declared last, so it is destroyed before the settings it refers to.
    AppSettings later(&store, &absent);
    AIProviderCard other(later);
    other.show();
    EXPECT_TRUE(other.apiKeyNotice()->isVisible());
}

TEST_F(AIProviderCardTest, GetKeyOpensTheDevelopersSite)
{
    showCard();
    UrlRecorder recorder;
    // Sends https links to the recorder's slot instead of the desktop's browser. The handler is
    // process-wide, so it is unset right after the click, before the recorder goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QTest::mouseClick(card->getKeyButton(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    EXPECT_EQ(card->getKeyButton()->text(), QStringLiteral("Get Key"));
    ASSERT_EQ(recorder.opened.size(), 1);
    const QUrl opened = recorder.opened.first();
    EXPECT_EQ(opened, AIProviderCard::apiKeyPage());
    EXPECT_EQ(opened.scheme(), QStringLiteral("https"));
    EXPECT_EQ(opened.path(), QStringLiteral("/"));
    EXPECT_TRUE(opened.query().isEmpty());
}

TEST_F(AIProviderCardTest, AKeyTypedWithoutAKeyringSaysTheOlderSavedKeyIsGone)
{
    // An older version left the key in the clear; no keyring answers now.
    credentials.setAvailable(false);
    // Written before the AppSettings below is constructed, so that it finds the plain entry at
    // start-up, with no credential store to move it to.
    store.setValue(QLatin1String(AppSettings::Keys::apiKey), QStringLiteral("AIzaOldPlain"));
    store.sync();
    AppSettings older(&store, &credentials);
    ASSERT_EQ(older.apiKey(), QStringLiteral("AIzaOldPlain"));
    AIProviderCard view(older);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.apiKeyNotice()->isVisible());
    // At this point the old key is still in use, so the notice must not yet talk about the
    // settings file. That sentence is expected once a typed key has replaced it.
    EXPECT_FALSE(view.apiKeyNotice()->text().contains(QStringLiteral("settings file")));

    QLineEdit *field = view.apiKeyField();
    field->setFocus();
    // The field already holds the old key; without the selection the new text would be added to it
    // instead of replacing it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("AIzaTypedNow"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(older.apiKey(), QStringLiteral("AIzaTypedNow"));
    EXPECT_TRUE(view.apiKeyNotice()->isVisible());
    EXPECT_TRUE(view.apiKeyNotice()->text().contains(QStringLiteral("this session only")));
    EXPECT_TRUE(view.apiKeyNotice()->text().contains(
        QStringLiteral("The older key that was saved in the settings file has been removed.")));
    store.sync();
    // The plain entry goes although the new key could not be saved anywhere lasting. Left in
    // place, it would be read again at the next start.
    EXPECT_FALSE(store.contains(QLatin1String(AppSettings::Keys::apiKey)));

    // After a restart the old key is not back in place of the one typed.
    AppSettings restarted(&store, &credentials);
    EXPECT_TRUE(restarted.apiKey().isEmpty());
}

TEST_F(AIProviderCardTest, ClosingTheWindowStoresTheTypedKeyFirstAndWaitsOnlyBrieflyForTheKeyring)
{
    // A keyring that would wait on a prompt: what matters is when it is asked, and how long the
    // closing window allows it.
    struct Recording : MemoryCredentialStore {
        // Notes the wait limit in force and whether the field is visible at the moment of the
        // call, then stores as usual. Both have to be taken here, because the limit is put back
        // before close() returns and the field is hidden by then.
        Status write(const QString &name, const QString &value) override
        {
            limits.append(KeychainCredentialStore::waitLimit());
            fieldShown.append(field && field->isVisible());
            return MemoryCredentialStore::write(name, value);
        }
        QList<int> limits;
        QList<bool> fieldShown;
        // Null until the card exists; a write before that would be recorded as not shown.
        QLineEdit *field = nullptr;
    } keyring;
    AppSettings closing(&store, &keyring);
    auto top = std::make_unique<QWidget>();
    auto *view = new AIProviderCard(closing, top.get());
    view->resize(700, 400);
    showOnScreen(*top, { 720, 420 });
    ASSERT_TRUE(QTest::qWaitForWindowActive(top.get()));
    keyring.field = view->apiKeyField();
    keyring.field->setFocus();
    QTest::keyClicks(keyring.field, QStringLiteral("AIzaClosingNow"));
    ASSERT_TRUE(keyring.limits.isEmpty()) << "stored when editing ends";

    top->close();
    settle();
    EXPECT_EQ(closing.apiKey(), QStringLiteral("AIzaClosingNow"));
    // Closing can end the edit in more than one way, by the close itself and by the loss of focus.
    // A single write shows that the second one does not ask the keyring again.
    ASSERT_EQ(keyring.limits.size(), 1) << "stored once";
    // Before anything is hidden: the wait is not run from inside the hiding of the window.
    EXPECT_TRUE(keyring.fieldShown.first());
    // A limit of -1 stands for no limit, so the lower bound proves that one was set, and the upper
    // bound that it is no longer than the card's constant.
    EXPECT_GE(keyring.limits.first(), 0);
    EXPECT_LE(keyring.limits.first(), AIProviderCard::kClosingKeyringWaitMs);
    EXPECT_EQ(KeychainCredentialStore::waitLimit(), -1) << "only while closing";

    // Editing that ends in the usual way waits as long as the keyring needs.
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top.get()));
    keyring.field->setFocus();
    QTest::keyClicks(keyring.field, QStringLiteral("X"));
    QTest::keyClick(keyring.field, Qt::Key_Return);
    // The second entry is the write caused by Return. It sees -1, so the short limit from closing
    // did not stay behind.
    ASSERT_EQ(keyring.limits.size(), 2);
    EXPECT_EQ(keyring.limits.last(), -1);
}
