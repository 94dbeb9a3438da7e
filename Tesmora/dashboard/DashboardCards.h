#pragma once

#include "Tesmora/dashboard/DashboardData.h"
#include "Tesmora/style/GlassCard.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QUrl>

class QBarCategoryAxis;
class QBarSeries;
class QChartView;
class QLabel;
class QStackedWidget;
class QValueAxis;
class QVBoxLayout;

// One figure of the statistic grid: the symbol on a tinted disc, the caption and the value.
class StatCard : public GlassCard {
    Q_OBJECT

public:
    StatCard(const QString &title, const QString &value, const QString &icon, const QColor &color,
        QWidget *parent = nullptr);

    QString title() const;
    QString value() const;
    void setValue(const QString &value);

private:
    QLabel *m_title;
    QLabel *m_value;
};

// What the dashboard shows instead of its cards while the queue is empty.
class EmptyDashboardView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyDashboardView(QWidget *parent = nullptr);
};

// The card frame of the dashboard's lower cards: title, caption and divider over a content area
// that shows `placeholder` while there is nothing to draw.
class DashboardCard : public GlassCard {
    Q_OBJECT

public:
    DashboardCard(const QString &title, const QString &caption, const QString &placeholder, int contentHeight,
        QWidget *parent = nullptr);

    QVBoxLayout *column() const { return m_column; }
    QLabel *placeholder() const { return m_placeholder; }
    bool isShowingPlaceholder() const;

protected:
    // Puts the content in place of the placeholder area; `show` picks which is on screen.
    void setContent(QWidget *content);
    void showContent(bool show);

private:
    QVBoxLayout *m_column;
    QStackedWidget *m_area;
    QLabel *m_placeholder;
};

// A bar chart of the queue's images per year.
class TimelineCard : public DashboardCard {
    Q_OBJECT

public:
    static constexpr int chartHeight = 200;

    explicit TimelineCard(QWidget *parent = nullptr);

    // Redraws only when the bars changed.
    void setData(const QList<DashboardData::TimelineData> &data);
    const QList<DashboardData::TimelineData> &data() const { return m_data; }
    QChartView *chartView() const { return m_chartView; }
    QBarSeries *series() const { return m_series; }
    QBarCategoryAxis *yearAxis() const { return m_yearAxis; }

private:
    QList<DashboardData::TimelineData> m_data;
    QChartView *m_chartView;
    QBarSeries *m_series;
    QBarCategoryAxis *m_yearAxis;
    QValueAxis *m_countAxis;
};

// A place name that opens its search: drawn on one line, cut short when there is no room.
class PlaceLinkButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlaceLinkButton(const QString &place, QWidget *parent = nullptr);

    QString place() const { return m_place; }
    QUrl url() const { return m_url; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_place;
    QUrl m_url;
};

// The five most frequent places, each with its count and its search link.
class TopPlacesCard : public DashboardCard {
    Q_OBJECT

public:
    static constexpr int listHeight = 200;

    explicit TopPlacesCard(QWidget *parent = nullptr);

    // Rebuilds the rows only when the shown places or counts changed.
    void setData(const QList<DashboardData::LocationData> &data);
    const QList<DashboardData::LocationData> &shown() const { return m_shown; }
    QList<PlaceLinkButton *> links() const;
    QList<QLabel *> countLabels() const;

private:
    QList<DashboardData::LocationData> m_shown;
    QWidget *m_rows;
    QVBoxLayout *m_rowLayout;
};
