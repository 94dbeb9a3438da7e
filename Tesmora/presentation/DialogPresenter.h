#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// Choosers and confirmations, opened without blocking (the answer comes later, through a
// callback) and behind one replaceable instance, so that widget tests answer them in advance
// instead of facing a modal dialog. An answer reaches its callback only while the parent widget
// that asked still exists.
class DialogPresenter {
public:
    enum class ChooserKind {
        files, // one or more existing files
        folder, // one existing folder
        filesAndFolders, // existing files and folders together
    };

    struct ChooserRequest {
        QString title;
        QString acceptLabel;
        ChooserKind kind = ChooserKind::files;
        bool multiple = true;
        // For example "Images (*.jpg *.png)"; files of other types are not offered.
        QStringList nameFilters;
        // Where the chooser opens; empty for the user's home.
        QString directory;
    };

    struct Confirmation {
        QString title;
        QString message;
        QString confirmLabel;
        QString cancelLabel = QStringLiteral("Cancel");
        // The confirming button destroys or overwrites something: it is marked so and is not
        // the default.
        bool destructive = false;
    };

    // The chosen files or folders as local file URLs; empty when the user cancelled.
    using Chosen = std::function<void(const QList<QUrl> &)>;
    using Answered = std::function<void(bool confirmed)>;

    virtual ~DialogPresenter() = default;

    virtual void choose(QWidget *parent, const ChooserRequest &request, Chosen chosen) = 0;
    virtual void confirm(QWidget *parent, const Confirmation &confirmation, Answered answered) = 0;

    // The presenter in use: Qt's own dialogs unless another was installed.
    static DialogPresenter &instance();
    // Installs `presenter` (kept by the caller); nullptr restores Qt's dialogs.
    static void setInstance(DialogPresenter *presenter);
};

// Qt's file dialog and message box, window-modal to the asking widget's window.
class QtDialogPresenter : public DialogPresenter {
public:
    void choose(QWidget *parent, const ChooserRequest &request, Chosen chosen) override;
    void confirm(QWidget *parent, const Confirmation &confirmation, Answered answered) override;
};
