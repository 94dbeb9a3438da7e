#pragma once

#include <QWidget>

class QLabel;

// The screen of a tab whose content is not built yet: the tab's title and nothing else.
class EmptyScreen : public QWidget {
    Q_OBJECT

public:
    explicit EmptyScreen(const QString &title, QWidget *parent = nullptr);

    QString title() const;

private:
    QLabel *m_title;
};
