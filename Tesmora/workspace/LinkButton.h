#pragma once

#include <QAbstractButton>
#include <QUrl>

class QHBoxLayout;

// A plain link: whatever widgets it holds, with no bezel and no link colour; a click opens its
// address in the user's default application.
class LinkButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit LinkButton(const QUrl &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    // Holds the label; widgets added here do not take the clicks.
    QHBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUrl m_url;
    QHBoxLayout *m_layout;
};
