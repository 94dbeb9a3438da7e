#pragma once

#include <QDialog>

// A sheet: a dialog modal to its window only, opened with `open()` so that nothing waits in a
// nested event loop, and deleted once closed.
class Sheet : public QDialog {
    Q_OBJECT

public:
    explicit Sheet(QWidget *parent);
};
