#pragma once

#include "Tesmora/presentation/DialogPresenter.h"

#include <QList>
#include <QQueue>
#include <QUrl>

#include <optional>

// Answers choosers and confirmations with what the test said in advance, from the event loop
// (as a real dialog would answer, after the call returned), and records every request. Installed
// while it lives. A request with no answer prepared is cancelled.
class ScriptedDialogs : public DialogPresenter {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // The next chooser returns `paths` (local paths); an empty list is a cancel.
    void nextChosen(const QStringList &paths);
    // The next confirmation is confirmed (true) or cancelled.
    void nextAnswer(bool confirmed);

    const QList<ChooserRequest> &chooserRequests() const { return m_chooserRequests; }
    const QList<Confirmation> &confirmations() const { return m_confirmations; }
    // Answers not yet used.
    qsizetype pendingAnswers() const { return m_choices.size() + m_answers.size(); }

    void choose(QWidget *parent, const ChooserRequest &request, Chosen chosen) override;
    void confirm(QWidget *parent, const Confirmation &confirmation, Answered answered) override;

private:
    QQueue<QList<QUrl>> m_choices;
    QQueue<bool> m_answers;
    QList<ChooserRequest> m_chooserRequests;
    QList<Confirmation> m_confirmations;
};
