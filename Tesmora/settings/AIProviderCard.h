#pragma once

#include "Tesmora/analysis/OllamaManager.h"
#include "Tesmora/model/AIProvider.h"
#include "Tesmora/settings/SettingsCard.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <stop_token>

class AppSettings;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;
class SegmentedControl;

// The AI back end and its model: Gemini with the API key and one of three models, or a local
// Ollama server with a live status and the models it has installed. Choosing Gemini puts the
// recommended model back; choosing Ollama, or showing the card while it is chosen, checks the
// server and, when the model set is not installed there, takes the first installed one.
class AIProviderCard : public SettingsCard {
    Q_OBJECT

public:
    struct GeminiModel {
        const char *title;
        const char *id;
    };
    static const QList<GeminiModel> &geminiModels();
    static QString recommendedGeminiModel();
    // The provider's developer site, where keys are made.
    static QUrl apiKeyPage();

    explicit AIProviderCard(AppSettings &settings, QWidget *parent = nullptr);
    ~AIProviderCard() override;

    // Time-outs of the server check (the probe and the model list); tests shorten them.
    void setOllamaTimeouts(int probeMs, int listMs);

    // Checks the local server and lists its models; returns at once, the answer comes later.
    // An answer is applied only while it belongs to the newest check and Ollama is still chosen.
    void refreshOllamaModels();

    bool ollamaRunning() const { return m_ollamaRunning; }
    const QList<OllamaManager::OllamaModelInfo> &ollamaModels() const { return m_ollamaModels; }
    bool isRefreshingOllama() const { return m_isRefreshingOllama; }
    // Checks whose answers have not come back yet, the superseded ones included.
    int checksInFlight() const { return m_checksInFlight; }

    SegmentedControl *providerPicker() const { return m_provider; }
    QWidget *geminiSection() const { return m_geminiSection; }
    QLineEdit *apiKeyField() const { return m_keyField; }
    QLabel *apiKeyNotice() const { return m_keyNotice; }
    QPushButton *getKeyButton() const { return m_getKeyButton; }
    QComboBox *geminiModelMenu() const { return m_geminiModel; }
    QWidget *ollamaSection() const { return m_ollamaSection; }
    QLabel *ollamaStatusText() const { return m_statusText; }
    QColor ollamaStatusColor() const;
    QPushButton *retryButton() const { return m_retryButton; }
    QPushButton *refreshButton() const { return m_refreshButton; }
    QComboBox *ollamaModelMenu() const { return m_ollamaModel; }
    QLabel *multimodalNote() const { return m_multimodalNote; }
    QWidget *ollamaWarning() const { return m_warningRow; }
    QLabel *ollamaWarningText() const { return m_warningText; }

    // The longest a closing window waits for the keyring to store a key just typed.
    static constexpr int kClosingKeyringWaitMs = 500;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Check {
        bool running = false;
        // Absent when the list could not be fetched or read.
        std::optional<QList<OllamaManager::OllamaModelInfo>> models;
    };

    QWidget *buildProviderRow();
    QWidget *buildGeminiSection();
    QWidget *buildOllamaSection();
    void providerChosen(AIProvider provider);
    void showProvider();
    void showKeyNotice();
    // A menu of model ids that stores the user's choice and shows the model set.
    QComboBox *modelMenu(const QString &objectName);
    void showOllama();
    void checkAnswered(quint64 generation, const Check &check);
    void setRefreshing(bool refreshing);
    void cancelChecks();

    AppSettings &m_settings;
    // The window whose closing stores the typed key; watched from the first show on.
    QPointer<QWidget> m_watchedWindow;

    SegmentedControl *m_provider = nullptr;
    QWidget *m_geminiSection = nullptr;
    QLineEdit *m_keyField = nullptr;
    QLabel *m_keyNotice = nullptr;
    QPushButton *m_getKeyButton = nullptr;
    QComboBox *m_geminiModel = nullptr;
    QWidget *m_ollamaSection = nullptr;
    QLabel *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QComboBox *m_ollamaModel = nullptr;
    QLabel *m_multimodalNote = nullptr;
    QWidget *m_warningRow = nullptr;
    QLabel *m_warningText = nullptr;
    QVariantAnimation *m_spinner = nullptr;

    QList<OllamaManager::OllamaModelInfo> m_ollamaModels;
    bool m_ollamaRunning = false;
    bool m_isRefreshingOllama = false;
    quint64 m_checkGeneration = 0;
    int m_checksInFlight = 0;
    std::stop_source m_checkStop;
    int m_probeTimeoutMs = OllamaManager::Endpoint().probeTimeoutMs;
    int m_listTimeoutMs = OllamaManager::Endpoint().listTimeoutMs;
};
