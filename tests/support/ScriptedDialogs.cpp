/*
 * Answers are taken off their queue when a request arrives, but are handed over later through a
 * queued call on the application object. Choosers and confirmations draw from separate queues, so
 * a test prepares each kind in its own order.
 */
#include "tests/support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace {

// Later, from the event loop, and only while the asking widget lives.
template <typename Answer> void answerLater(QWidget *parent, Answer answer)
{
    // The guarded pointer is null both for a destroyed asker and when no parent was given. `had`
    // tells the two apart, so a request without a parent is still answered.
    QPointer<QWidget> asker = parent;
    const bool had = parent != nullptr;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [asker, had, answer = std::move(answer)] {
            if (had && !asker)
                return;
            answer();
        },
        Qt::QueuedConnection);
}

} // namespace

ScriptedDialogs::ScriptedDialogs()
{
    DialogPresenter::setInstance(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    DialogPresenter::setInstance(nullptr);
}

void ScriptedDialogs::nextChosen(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    m_choices.enqueue(urls);
}

void ScriptedDialogs::nextAnswer(bool confirmed)
{
    m_answers.enqueue(confirmed);
}

void ScriptedDialogs::choose(QWidget *parent, const ChooserRequest &request, Chosen chosen)
{
    m_chooserRequests.append(request);
    // Dequeued now, so the answer is used up even if the asker dies before delivery.
    const QList<QUrl> urls = m_choices.isEmpty() ? QList<QUrl>() : m_choices.dequeue();
    answerLater(parent, [chosen = std::move(chosen), urls] { chosen(urls); });
}

void ScriptedDialogs::confirm(QWidget *parent, const Confirmation &confirmation, Answered answered)
{
    m_confirmations.append(confirmation);
    const bool confirmed = !m_answers.isEmpty() && m_answers.dequeue();
    answerLater(parent, [answered = std::move(answered), confirmed] { answered(confirmed); });
}
