/*
 * Shows the choice between Gemini and a local Ollama server, and writes the provider, key and
 * model to AppSettings. The builders make the widgets once; later the show methods redraw them
 * from the settings, mostly through change signals. An Ollama check runs refreshOllamaModels, then
 * a pool job, then checkAnswered, which updates the status and list and calls showOllama. A
 * generation number and a stop source, both renewed by cancelChecks, tie an answer to the check
 * that asked for it. Both model menus write the same model name setting, so a change of provider
 * also has to settle that name.
 */
#include "Tesmora/settings/AIProviderCard.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/platform/FutureDelivery.h"
#include "Tesmora/platform/KeychainCredentialStore.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/style/Animations.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>

namespace {

constexpr int kSpinnerTurnMilliseconds = 900;
constexpr int kDotSize = 8;

// Left alive to the end of the process, so quitting never waits for a check; a card that goes
// cancels its own checks through their stop token.
QThreadPool *checkPool()
{
    // Made on the first call and shared by all cards. With two threads a new check can start while
    // one cancelled check is still winding down; a third job waits for a free thread.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

QPixmap dot(const QColor &color, qreal ratio)
{
    // The pixmap is sized in device pixels: at ratio 2 the 8 by 8 dot gets 16 by 16. The ratio has
    // to be set before the painter opens, so that the ellipse below can be given in logical units
    // and still fill the pixmap.
    QPixmap pixmap(QSize(kDotSize, kDotSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, kDotSize, kDotSize));
    return pixmap;
}

// A small open ring turned by `degrees`: the busy sign in place of the refresh arrow.
QIcon spinnerIcon(qreal degrees, const QColor &color)
{
    constexpr int size = 24;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes a
    // growing angle turn clockwise: 90 degrees starts at -1440. The span of 270 * 16 leaves a
    // quarter of the ring open. The 3 pixel inset leaves room for the 3 pixel pen, which reaches
    // 1.5 pixels outside the arc's rectangle.
    painter.drawArc(QRectF(3, 3, size - 6, size - 6), int(-degrees * 16), 270 * 16);
    return QIcon(pixmap);
}

// A menu over model ids: shows `current` selected when it is one of them, else no selection.
void showSelection(QComboBox *menu, const QString &current)
{
    const QSignalBlocker blocker(menu);
    // findData gives -1 for an id that is not in the menu, and index -1 selects nothing. So while
    // the settings name an Ollama model that is not a Gemini id, the Gemini menu is blank.
    menu->setCurrentIndex(menu->findData(current));
}

} // namespace

// The title is what the user reads; the id is what goes into the settings as the model name.
// Changing an id here leaves the menu blank for settings that still hold the old one.
const QList<AIProviderCard::GeminiModel> &AIProviderCard::geminiModels()
{
    static const QList<GeminiModel> models = {
        { "Gemini 3.1 Flash Lite (Recommended)", "gemini-3.1-flash-lite" },
        { "Gemini 3.5 Flash", "gemini-3.5-flash" },
        { "Gemini 2.5 Flash", "gemini-2.5-flash" },
    };
    return models;
}

// Taken from the settings' own default rather than from the list above, so the value must also be
// an id in geminiModels() for the menu to show it selected.
QString AIProviderCard::recommendedGeminiModel()
{
    return QString::fromLatin1(AppSettings::Defaults::modelName);
}

QUrl AIProviderCard::apiKeyPage()
{
    return QUrl(QStringLiteral("https://aistudio.google.com/"));
}

AIProviderCard::AIProviderCard(AppSettings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("sparkles"), QStringLiteral("AI Provider & Model Setup"), parent)
    , m_settings(settings)
{
    // The builders come first: showProvider, showOllama and setRefreshing use the widgets they
    // create without testing for null.
    column()->addWidget(buildProviderRow());
    column()->addWidget(divider());
    column()->addWidget(buildGeminiSection());
    column()->addWidget(buildOllamaSection());

    connect(&m_settings, &AppSettings::providerChanged, this, &AIProviderCard::showProvider);
    // The signal reports only later changes, so the first state is drawn by hand. Until a check
    // answers, showOllama draws the server as not running with no models.
    showProvider();
    showOllama();
    setRefreshing(false);
}

AIProviderCard::~AIProviderCard()
{
    // A running job captured the endpoint and the token by value and not the card, so nothing here
    // waits for it to end.
    m_checkStop.request_stop();
}

QWidget *AIProviderCard::buildProviderRow()
{
    auto *row = new QVBoxLayout;
    QWidget *holder = group(row, 6);
    row->addWidget(caption(QStringLiteral("AI Provider")));
    m_provider = new SegmentedControl;
    m_provider->setObjectName(QStringLiteral("providerPicker"));
    const auto cases = kAIProviderText.allCases();
    // The click handler keeps its own copy of this list, and the segments are added in the same
    // order, so segment i stands for providers[i]. An index outside the list is ignored.
    const QList<AIProvider> providers(cases.begin(), cases.end());
    for (AIProvider provider : providers)
        m_provider->addSegment(rawValue(provider));
    m_provider->setMaximumWidth(380);
    connect(m_provider, &SegmentedControl::activated, this, [this, providers](int index) {
        if (index >= 0 && index < providers.size())
            providerChosen(providers[index]);
    });
    row->addWidget(m_provider);
    return holder;
}

QWidget *AIProviderCard::buildGeminiSection()
{
    auto *section = new QVBoxLayout;
    // Kept as a member so that showProvider can show or hide everything in the section at once.
    m_geminiSection = group(section, 16);
    m_geminiSection->setObjectName(QStringLiteral("geminiSection"));

    auto *keyRow = new QVBoxLayout;
    section->addWidget(group(keyRow, 6));
    keyRow->addWidget(caption(QStringLiteral("Gemini API Key")));
    auto *keyLine = new QHBoxLayout;
    m_keyField = new QLineEdit;
    m_keyField->setObjectName(QStringLiteral("apiKeyField"));
    // Masked, and a masked field offers neither copy nor cut.
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(QStringLiteral("AIza..."));
    QFont mono = Typography::font(Typography::kBody);
    mono.setFamily(QStringLiteral("monospace"));
    // The hint lets Qt pick another fixed-pitch font where no family is called "monospace".
    mono.setStyleHint(QFont::Monospace);
    m_keyField->setFont(mono);
    // Storing waits for the Secret Service, so the key is stored when editing ends.
    SettingsBinding::lineEdit(
        m_keyField, m_settings, &AppSettings::apiKey, &AppSettings::setApiKey, &AppSettings::apiKeyChanged);
    keyLine->addWidget(m_keyField, 1);
    m_getKeyButton = button(QStringLiteral("Get Key"));
    m_getKeyButton->setFont(Typography::font(Typography::kSubheadline, QFont::DemiBold));
    connect(m_getKeyButton, &QPushButton::clicked, this, [] {
        const QUrl page = apiKeyPage();
        if (page.isValid())
            QDesktopServices::openUrl(page);
    });
    keyLine->addWidget(m_getKeyButton);
    keyRow->addLayout(keyLine);
    m_keyNotice = SettingsCard::tinted(QString(), Typography::font(10, QFont::DemiBold), Color::orange());
    m_keyNotice->setObjectName(QStringLiteral("apiKeyNotice"));
    m_keyNotice->setWordWrap(true);
    keyRow->addWidget(m_keyNotice);
    connect(&m_settings, &AppSettings::apiKeyStoredSecurelyChanged, this, &AIProviderCard::showKeyNotice);
    // Both signals are needed: whether the key is stored securely decides if the notice is seen,
    // and the removal of an older key adds a sentence to it.
    connect(&m_settings, &AppSettings::plainApiKeyRemovedChanged, this, &AIProviderCard::showKeyNotice);
    showKeyNotice();

    auto *modelRow = new QVBoxLayout;
    section->addWidget(group(modelRow, 6));
    modelRow->addWidget(caption(QStringLiteral("Gemini Model")));
    m_geminiModel = modelMenu(QStringLiteral("geminiModelMenu"));
    for (const GeminiModel &model : geminiModels())
        m_geminiModel->addItem(QString::fromUtf8(model.title), QString::fromLatin1(model.id));
    // modelMenu only connects later changes, so the first selection is made here, after the items
    // are in; in an empty menu nothing would be found.
    showSelection(m_geminiModel, m_settings.modelName());
    modelRow->addWidget(m_geminiModel);
    return m_geminiSection;
}

QWidget *AIProviderCard::buildOllamaSection()
{
    auto *section = new QVBoxLayout;
    m_ollamaSection = group(section, 8);
    m_ollamaSection->setObjectName(QStringLiteral("ollamaSection"));

    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    m_statusDot = new QLabel;
    m_statusDot->setFixedSize(kDotSize, kDotSize);
    status->addWidget(m_statusDot);
    m_statusText = text({}, Typography::font(Typography::kSubheadline), true);
    status->addWidget(m_statusText);
    m_retryButton = plainButton(QStringLiteral("Retry"));
    m_retryButton->setFont(Typography::font(Typography::kSubheadline));
    // Retry and Refresh start the same check. Only Refresh is disabled while one runs, so a click
    // on Retry during a check replaces it with a new one.
    connect(m_retryButton, &QPushButton::clicked, this, &AIProviderCard::refreshOllamaModels);
    status->addWidget(m_retryButton);
    status->addStretch(1);
    section->addLayout(status);

    auto *modelRow = new QVBoxLayout;
    section->addWidget(group(modelRow, 6));
    auto *heading = new QHBoxLayout;
    heading->addWidget(caption(QStringLiteral("Ollama Model")));
    heading->addStretch(1);
    m_refreshButton = plainButton(QStringLiteral("Refresh"));
    m_refreshButton->setFont(Typography::font(Typography::kCaption));
    m_refreshButton->setIconSize(QSize(11, 11));
    connect(m_refreshButton, &QPushButton::clicked, this, &AIProviderCard::refreshOllamaModels);
    heading->addWidget(m_refreshButton);
    modelRow->addLayout(heading);

    // Left empty here; showOllama fills it from the server's answer.
    m_ollamaModel = modelMenu(QStringLiteral("ollamaModelMenu"));
    modelRow->addWidget(m_ollamaModel);
    m_multimodalNote =
        note(QStringLiteral("Only multimodal models (e.g. llava, bakllava, moondream) support image analysis."), 9);
    modelRow->addWidget(m_multimodalNote);

    auto *warning = new QHBoxLayout;
    m_warningRow = group(warning, 6);
    warning->setContentsMargins(0, 6, 0, 6);
    warning->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), Color::orange(), 11));
    m_warningText = note({}, 10);
    warning->addWidget(m_warningText, 1);
    modelRow->addWidget(m_warningRow);

    m_spinner = new QVariantAnimation(this);
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    // A loop count of -1 repeats the turn until stop() is called. The length of a turn is set in
    // setRefreshing, just before the start.
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
        // An angle that arrives when no check is running must not paint the ring over the refresh
        // arrow.
        if (m_isRefreshingOllama)
            m_refreshButton->setIcon(spinnerIcon(angle.toReal(), Color::cyan()));
    });
    return m_ollamaSection;
}

void AIProviderCard::setOllamaTimeouts(int probeMs, int listMs)
{
    // Each check copies these limits when it starts, so a new value does not touch one already
    // running.
    m_probeTimeoutMs = probeMs;
    m_listTimeoutMs = listMs;
}

void AIProviderCard::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    // The card can be moved to another window between shows, so the filter moves with it. The old
    // window may have been destroyed by then, in which case the QPointer is null.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // they do not start another check.
    if (!event->spontaneous() && m_settings.provider() == AIProvider::ollama)
        refreshOllamaModels();
}

bool AIProviderCard::eventFilter(QObject *watched, QEvent *event)
{
    // A key still being typed is stored when its window is asked to close, before anything is
    // hidden: storing waits in an event loop, which must not run inside the hiding of the
    // window's widgets. Nobody is left to answer a keyring prompt then, so the wait is short;
    // without an answer the key stays for this session only, as the notice says.
    if (watched == m_watchedWindow && event->type() == QEvent::Close && m_keyField->isModified()) {
        const KeychainCredentialStore::WaitLimit closing(kClosingKeyringWaitMs);
        // The field's own commit, as when editing ends.
        Q_EMIT m_keyField->editingFinished();
    }
    return SettingsCard::eventFilter(watched, event);
}

void AIProviderCard::providerChosen(AIProvider provider)
{
    // Choosing the segment already chosen is no change: the model rules are not applied.
    const bool changed = provider != m_settings.provider();
    m_settings.setProvider(provider);
    if (!changed)
        return;
    if (provider == AIProvider::ollama) {
        // The model name is left alone for now; checkAnswered replaces it if the server's list
        // does not contain it.
        refreshOllamaModels();
        return;
    }
    // A check still out belongs to Ollama: its answer must not name a model for Gemini.
    cancelChecks();
    // The model name is one setting for both providers, so without this an Ollama name such as
    // "llava" would be left in place for Gemini.
    m_settings.setModelName(recommendedGeminiModel());
}

void AIProviderCard::showProvider()
{
    const AIProvider provider = m_settings.provider();
    const auto cases = kAIProviderText.allCases();
    // The position in allCases() is the segment's index, because buildProviderRow added the
    // segments in that order.
    m_provider->setCurrentIndex(int(std::find(cases.begin(), cases.end(), provider) - cases.begin()));
    const bool gemini = provider == AIProvider::gemini;
    m_geminiSection->setVisible(gemini);
    m_ollamaSection->setVisible(!gemini);
}

void AIProviderCard::showKeyNotice()
{
    QString notice = QStringLiteral("The desktop's keyring (Secret Service) is not answering, so this key is kept "
                                    "for this session only and will have to be entered again after a restart.");
    if (m_settings.plainApiKeyRemoved())
        notice += QStringLiteral(" The older key that was saved in the settings file has been removed.");
    m_keyNotice->setText(notice);
    // The text is kept up to date even while hidden; the sentence about the older key is seen only
    // when the present key is not stored securely.
    m_keyNotice->setVisible(!m_settings.apiKeyStoredSecurely());
}

QComboBox *AIProviderCard::modelMenu(const QString &objectName)
{
    auto *menu = new QComboBox;
    menu->setObjectName(objectName);
    menu->setMaximumWidth(320);
    // activated comes only from the user's choice, not from setCurrentIndex, so a selection made
    // by showSelection is not written back to the settings. The item's data holds the id, which
    // can differ from the text shown.
    connect(menu, &QComboBox::activated, this,
        [this, menu](int index) { m_settings.setModelName(menu->itemData(index).toString()); });
    connect(&m_settings, &AppSettings::modelNameChanged, menu,
        [this, menu] { showSelection(menu, m_settings.modelName()); });
    return menu;
}

QColor AIProviderCard::ollamaStatusColor() const
{
    return m_ollamaRunning ? Color::emerald() : Color::red();
}

void AIProviderCard::showOllama()
{
    m_statusDot->setPixmap(dot(ollamaStatusColor(), devicePixelRatioF()));
    m_statusText->setText(
        m_ollamaRunning ? QStringLiteral("Ollama is running") : QStringLiteral("Ollama is not running"));
    m_retryButton->setVisible(!m_ollamaRunning);

    {
        // Clearing and refilling moves the current index; the block keeps those passing selections
        // from being signalled.
        const QSignalBlocker blocker(m_ollamaModel);
        m_ollamaModel->clear();
        // Names come from the server: a combo box shows them as plain text.
        for (const OllamaManager::OllamaModelInfo &model : m_ollamaModels)
            m_ollamaModel->addItem(model.name, model.name);
    }
    // The first item added to an empty menu becomes current by itself. This selects the model the
    // settings name instead, or none.
    showSelection(m_ollamaModel, m_settings.modelName());
    const bool listed = !m_ollamaModels.isEmpty();
    m_ollamaModel->setVisible(listed);
    m_multimodalNote->setVisible(listed);
    m_warningRow->setVisible(!listed);
    // A server that runs but whose list could not be fetched also gets the first text, since its
    // list is empty here.
    m_warningText->setText(m_ollamaRunning
            ? QStringLiteral("No models found. Install a multimodal model (e.g. llava) via Ollama first.")
            : QStringLiteral("Start Ollama to see your installed models."));
}

void AIProviderCard::setRefreshing(bool refreshing)
{
    // Set before the spinner starts, because the spinner's handler reads it for each angle.
    m_isRefreshingOllama = refreshing;
    m_refreshButton->setEnabled(!refreshing);
    m_refreshButton->setProperty("busy", refreshing);
    if (!refreshing) {
        m_spinner->stop();
        m_refreshButton->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise"), Color::cyan()));
        return;
    }
    // Drawn once by hand, so the ring shows even when the animation below is not started.
    m_refreshButton->setIcon(spinnerIcon(0, Color::cyan()));
    // Without animations (tests) the ring holds still: a turn of no time would loop for ever.
    const int turn = Animations::duration(kSpinnerTurnMilliseconds);
    if (turn > 0) {
        m_spinner->setDuration(turn);
        m_spinner->start();
    }
}

void AIProviderCard::cancelChecks()
{
    // Makes answers already on their way stale: a check started as generation 1 no longer matches
    // once this is 2, even if it finished before it saw the stop request.
    ++m_checkGeneration;
    m_checkStop.request_stop();
    // A stop request cannot be taken back, so later checks need a new source. Older jobs keep
    // their tokens to the old one, which stay stopped.
    m_checkStop = std::stop_source();
    if (m_isRefreshingOllama)
        setRefreshing(false);
}

void AIProviderCard::refreshOllamaModels()
{
    // A newer check makes the older ones moot; they are cancelled and their answers dropped.
    cancelChecks();
    // Read after cancelChecks, which has just raised it, so this check carries the newest number.
    const quint64 generation = m_checkGeneration;
    setRefreshing(true);
    // The settings are read here, before the job starts; the worker uses only its own copy.
    OllamaManager::Endpoint endpoint = OllamaManager::Endpoint::fromSettings(m_settings);
    endpoint.probeTimeoutMs = m_probeTimeoutMs;
    endpoint.listTimeoutMs = m_listTimeoutMs;
    const std::stop_token stop = m_checkStop.get_token();
    ++m_checksInFlight;
    const QFuture<Check> answer = QtConcurrent::run(checkPool(), [endpoint, stop] {
        Check check;
        check.running = OllamaManager::isRunning(endpoint, stop);
        if (check.running) {
            Outcome<QList<OllamaManager::OllamaModelInfo>> models = OllamaManager::fetchModels(endpoint, stop);
            // A failed fetch leaves the list absent, which checkAnswered treats differently from
            // an empty one.
            if (models)
                check.models = std::move(models).value();
        }
        return check;
    });
    deliverTo(this, answer, [this, generation](const Check &check) { checkAnswered(generation, check); });
}

void AIProviderCard::checkAnswered(quint64 generation, const Check &check)
{
    // Counted down before the test below, so dropped answers leave the count too.
    --m_checksInFlight;
    // A stale answer leaves the busy sign alone, since that belongs to the newer check. The
    // provider is tested as well because a change made outside providerChosen does not raise the
    // generation.
    if (generation != m_checkGeneration || m_settings.provider() != AIProvider::ollama)
        return;
    setRefreshing(false);
    m_ollamaRunning = check.running;
    // A list that could not be fetched shows as none; the model set stays as it is.
    m_ollamaModels = check.models.value_or(QList<OllamaManager::OllamaModelInfo>());
    // With llava and moondream installed, a set name of "mistral" becomes "llava", the first in
    // the list, while "moondream" stays. An empty list clears the name. Names are compared whole,
    // so a different tag counts as not installed.
    if (check.models) {
        const QString current = m_settings.modelName();
        const bool installed = std::any_of(m_ollamaModels.cbegin(), m_ollamaModels.cend(),
            [&](const OllamaManager::OllamaModelInfo &model) { return model.name == current; });
        if (!installed)
            m_settings.setModelName(m_ollamaModels.isEmpty() ? QString() : m_ollamaModels.first().name);
    }
    // Comes last because a new model name makes the menu select while it still holds the old
    // items; this refills it and selects again.
    showOllama();
}
