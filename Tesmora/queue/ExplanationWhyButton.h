#pragma once

#include "Tesmora/queue/RowButton.h"

#include <QPointer>

#include "Tesmora/presentation/Popover.h"

// The small purple "Why?" badge beside an AI result: a click opens a popover with a heading and
// the model's reasoning as selectable plain text. The popover holds its own copy of both texts,
// so a recycled row may rebind the badge while it is open.
class ExplanationWhyButton : public RowButton {
    Q_OBJECT

public:
    explicit ExplanationWhyButton(QWidget *parent = nullptr);
    ExplanationWhyButton(const QString &title, const QString &explanation, QWidget *parent = nullptr);

    void setExplanation(const QString &title, const QString &explanation);

    // Opens the popover (the click's action); it never closes it.
    void showPopover();
    // The open popover, or null.
    Popover *popover() const { return m_popover; }

    static constexpr int kMaxWidth = 320;

private:
    QString m_title;
    QString m_explanation;
    QPointer<Popover> m_popover;
};
