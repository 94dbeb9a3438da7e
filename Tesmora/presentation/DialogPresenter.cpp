#include "Tesmora/presentation/DialogPresenter.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>

namespace {

DialogPresenter *installed = nullptr;

// The widget that asked, watched: an answer for a widget that has gone is dropped.
struct Asker {
    explicit Asker(QWidget *widget)
        : widget(widget)
        , had(widget != nullptr)
    {
    }
    bool gone() const { return had && !widget; }

    QPointer<QWidget> widget;
    bool had;
};

// A file dialog that accepts files and folders in one selection. Qt's own dialog either takes
// only folders or walks into a selected folder instead of returning it; here the selection of
// its views is what the user chose, and entering a folder stays a double-click.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    QStringList chosenPaths() const { return m_chosen; }

    void accept() override
    {
        QStringList paths;
        QSet<QString> seen;
        // The list and the detail view show the folder (one at a time); the sidebar's places
        // are not a choice.
        for (const char *name : { "listView", "treeView" }) {
            auto *view = findChild<QAbstractItemView *>(QLatin1String(name));
            if (!view || !view->isVisible() || !view->selectionModel())
                continue;
            for (const QModelIndex &index : view->selectionModel()->selectedRows()) {
                const QString path = index.data(QFileSystemModel::FilePathRole).toString();
                if (!path.isEmpty() && !seen.contains(path)) {
                    seen.insert(path);
                    paths << path;
                }
            }
        }
        if (paths.isEmpty()) {
            // A typed name: a folder is entered, a file chosen, as Qt does it.
            for (const QString &typed : selectedFiles()) {
                if (QFileInfo(typed).isFile())
                    paths << typed;
            }
        }
        if (paths.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        m_chosen = paths;
        QDialog::accept();
    }

private:
    QStringList m_chosen;
};

QList<QUrl> localUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

} // namespace

DialogPresenter &DialogPresenter::instance()
{
    static QtDialogPresenter qtDialogs;
    return installed ? *installed : qtDialogs;
}

void DialogPresenter::setInstance(DialogPresenter *presenter)
{
    installed = presenter;
}

void QtDialogPresenter::choose(QWidget *parent, const ChooserRequest &request, Chosen chosen)
{
    QWidget *window = parent ? parent->window() : nullptr;
    const bool mixed = request.kind == ChooserKind::filesAndFolders;
    QFileDialog *dialog = mixed ? new FilesAndFoldersDialog(window) : new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(request.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(request.directory.isEmpty() ? QDir::homePath() : request.directory);
    if (!request.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    switch (request.kind) {
    case ChooserKind::files:
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    case ChooserKind::folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case ChooserKind::filesAndFolders:
        // The selection of its views is read back, so it must be Qt's own dialog.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    }
    if (!request.nameFilters.isEmpty() && request.kind != ChooserKind::folder)
        dialog->setNameFilters(request.nameFilters);

    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, asker = Asker(parent), mixed, chosen](int result) {
        if (asker.gone())
            return;
        QList<QUrl> urls;
        if (result == QDialog::Accepted) {
            urls = localUrls(
                mixed ? static_cast<FilesAndFoldersDialog *>(dialog)->chosenPaths() : dialog->selectedFiles());
        }
        chosen(urls);
    });
    dialog->open();
}

void QtDialogPresenter::confirm(QWidget *parent, const Confirmation &confirmation, Answered answered)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(confirmation.destructive ? QMessageBox::Warning : QMessageBox::Question);
    // Messages can hold file and place names: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(confirmation.title);
    box->setText(confirmation.title);
    box->setInformativeText(confirmation.message);
    // The message box makes its informative label rich-text capable.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton *confirmButton = box->addButton(
        confirmation.confirmLabel, confirmation.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton *cancelButton = box->addButton(confirmation.cancelLabel, QMessageBox::RejectRole);
    box->setDefaultButton(confirmation.destructive ? cancelButton : confirmButton);
    box->setEscapeButton(cancelButton);

    QObject::connect(box, &QDialog::finished, box, [box, confirmButton, asker = Asker(parent), answered](int) {
        if (asker.gone())
            return;
        answered(box->clickedButton() == confirmButton);
    });
    box->open();
}
