#pragma once

#include <QDialog>

// A sheet: a dialog modal to its window only, opened with `open()` so that nothing waits in a
// nested event loop, and deleted once closed.
class QVBoxLayout;

class Sheet : public QDialog {
    Q_OBJECT

public:
    explicit Sheet(QWidget *parent);

protected:
    // Fills the sheet with the heads-up material and returns the column over it, without
    // margins or spacing, for the sheet's content.
    QVBoxLayout *materialColumn();
};
