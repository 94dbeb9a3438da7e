/*
 * Builds the dashboard's widgets: single-figure cards, the empty view, and two larger cards for
 * the timeline and the places. The larger cards share a frame whose stacked area holds the
 * placeholder as page 0 and the real content as page 1. Their setData methods compare the new
 * figures with the stored ones, return early when nothing changed, and otherwise rebuild the
 * content before choosing the page. Clicking a place opens its search URL in the desktop's
 * browser.
 */
#include "Tesmora/dashboard/DashboardCards.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/CardHoverModifier.h"
#include "Tesmora/style/Typography.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDesktopServices>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

const QColor kIndigo(94, 92, 230);
constexpr int kDiscSize = 44;
constexpr qreal kTitle2 = 17;

// A circle of `color` behind a symbol tinted `color`.
class SymbolDisc : public QWidget {
public:
    SymbolDisc(const QString &icon, const QColor &color)
        : m_color(color)
    {
        setFixedSize(kDiscSize, kDiscSize);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The symbol is int(17 + 3) = 20 in size, centred in the 44-pixel disc.
        layout->addWidget(Widgets::symbol(icon, color, int(kTitle2 + 3)), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A parent paints before its children, so the circle ends up behind the symbol's widget.
        // The low opacity keeps the symbol readable, as both use the same colour.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::withOpacity(m_color, 0.15));
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// A column of `spacing` inside a plain widget, with `margins` on every edge.
QVBoxLayout *columnIn(QWidget *holder, int margins, int spacing)
{
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(margins, margins, margins, margins);
    layout->setSpacing(spacing);
    return layout;
}

QPen hairline(double opacity)
{
    QPen pen(Color::withOpacity(Color::white(), opacity));
    pen.setWidthF(1);
    return pen;
}

void styleAxis(QAbstractAxis *axis)
{
    // The grid lines get half the opacity of the axis line, so they stay behind the bars visually.
    axis->setGridLinePen(hairline(0.05));
    axis->setLinePen(hairline(0.1));
    axis->setLabelsColor(Color::secondary());
    axis->setLabelsFont(Typography::font(Typography::kCaption));
    axis->setTitleVisible(false);
}

} // namespace

StatCard::StatCard(
    const QString &title, const QString &value, const QString &icon, const QColor &color, QWidget *parent)
    : GlassCard(parent)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(new SymbolDisc(icon, color), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = Widgets::label(title, Typography::font(Typography::kCaption, QFont::DemiBold), Color::secondary());
    m_value = Widgets::label(value, Typography::font(kTitle2, QFont::Bold), Color::white());
    m_value->setObjectName(QStringLiteral("statValue"));
    texts->addWidget(m_title);
    texts->addWidget(m_value);
    row->addLayout(texts);
    // The stretch takes the spare width, which keeps the disc and the texts together on the left.
    row->addStretch(1);
    setContent(content);
    // An explicit minimum overrides the one the layout derives from its contents, so long texts do
    // not stop the card from shrinking in a narrow grid.
    setMinimumWidth(10);
    glassCardHoverEffect(this);
}

QString StatCard::title() const
{
    return m_title->text();
}

QString StatCard::value() const
{
    return m_value->text();
}

void StatCard::setValue(const QString &value)
{
    // An unchanged value leaves the label alone, which spares a needless layout pass when figures
    // are refreshed.
    if (m_value->text() != value)
        m_value->setText(value);
}

EmptyDashboardView::EmptyDashboardView(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 80, 0, 80);
    column->setSpacing(16);
    // This stretch and its twin at the end share the spare height equally, which centres the block
    // vertically.
    column->addStretch(1);
    column->addWidget(
        Widgets::symbol(QStringLiteral("chart.bar.xaxis"), Color::withOpacity(Color::secondary(), 0.4), 64), 0,
        Qt::AlignHCenter);
    column->addWidget(Widgets::label(QStringLiteral("Dashboard is currently empty"),
                          Typography::font(Typography::kTitle3, QFont::Medium), Color::secondary()),
        0, Qt::AlignHCenter);
    QLabel *note = Widgets::label(QStringLiteral("Go to the Queue tab, import photo albums or scans, and run AI "
                                                 "processing to generate analytics charts and location maps."),
        Typography::font(Typography::kSubheadline), Color::secondary());
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    // Caps the line length of the wrapped note, which would otherwise spread across a wide window.
    note->setMaximumWidth(420);
    column->addWidget(note, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

DashboardCard::DashboardCard(
    const QString &title, const QString &caption, const QString &placeholder, int contentHeight, QWidget *parent)
    : GlassCard(parent)
{
    auto *content = new QWidget;
    m_column = columnIn(content, 20, 12);
    m_column->addWidget(Widgets::label(title, Typography::font(Typography::kHeadline, QFont::Bold), Color::white()));
    m_column->addWidget(Widgets::label(caption, Typography::font(Typography::kCaption), Color::secondary()));
    m_column->addWidget(Widgets::divider(0.1));

    m_area = new QStackedWidget;
    // The fixed height keeps the card the same size whether the placeholder or the content is
    // showing.
    m_area->setFixedHeight(contentHeight);
    m_placeholder = Widgets::label(placeholder, Typography::font(Typography::kBody), Color::secondary());
    m_placeholder->setAlignment(Qt::AlignCenter);
    // The placeholder must be added first: showContent relies on it being page 0.
    m_area->addWidget(m_placeholder);
    m_column->addWidget(m_area);
    // The qualification matters. A plain setContent would call this class's own version and add
    // `content` to m_area, a stack that already sits inside `content`.
    GlassCard::setContent(content);
    glassCardHoverEffect(this);
}

bool DashboardCard::isShowingPlaceholder() const
{
    return m_area->currentWidget() == m_placeholder;
}

void DashboardCard::setContent(QWidget *content)
{
    // Adding a page to a stack that already has one does not switch to it, so the placeholder
    // stays up until showContent(true). Call this once per card, since showContent only ever
    // selects page 0 or 1.
    m_area->addWidget(content);
}

void DashboardCard::showContent(bool show)
{
    // Without a second page there is nothing to show, so a request for content falls back to the
    // placeholder.
    m_area->setCurrentIndex(show && m_area->count() > 1 ? 1 : 0);
}

TimelineCard::TimelineCard(QWidget *parent)
    : DashboardCard(QStringLiteral("Timeline Distribution"), QStringLiteral("Frequency of photos mapped across years"),
        QStringLiteral("No date information available yet"), chartHeight, parent)
{
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);

    m_series = new QBarSeries;
    m_series->setBarWidth(0.6);
    chart->addSeries(m_series);
    m_yearAxis = new QBarCategoryAxis;
    m_countAxis = new QValueAxis;
    m_countAxis->setLabelFormat(QStringLiteral("%d"));
    // The casts give the braced list a single element type, as the two axes are of different
    // classes.
    for (QAbstractAxis *axis : { static_cast<QAbstractAxis *>(m_yearAxis), static_cast<QAbstractAxis *>(m_countAxis) })
        styleAxis(axis);
    chart->addAxis(m_yearAxis, Qt::AlignBottom);
    chart->addAxis(m_countAxis, Qt::AlignLeft);
    // A series can only be attached to axes of the chart it belongs to, so addSeries and addAxis
    // have to come before this.
    m_series->attachAxis(m_yearAxis);
    m_series->attachAxis(m_countAxis);

    // The view takes ownership of the chart, and the chart already owns the series and the axes,
    // so the member pointers stay valid as long as the card's view does.
    m_chartView = new QChartView(chart);
    m_chartView->setObjectName(QStringLiteral("timelineChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setFrameShape(QFrame::NoFrame);
    // The view, like the chart above, draws no background, so the glass card shows through.
    m_chartView->setStyleSheet(QStringLiteral("background: transparent"));
    m_chartView->setAttribute(Qt::WA_TranslucentBackground);
    DashboardCard::setContent(m_chartView);
    showContent(false);
}

void TimelineCard::setData(const QList<DashboardData::TimelineData> &data)
{
    // An empty list on a new card also returns here, which is fine because the constructor has
    // already selected the placeholder.
    if (data == m_data)
        return;
    m_data = data;
    // clear() also deletes the old bar set, so a pointer to a set must not be kept across setData.
    m_series->clear();
    QStringList years;
    auto *set = new QBarSet(QStringLiteral("Count"));
    // Bottom to top of each bar.
    QLinearGradient fill(0, 1, 0, 0);
    // Coordinates run from 0 to 1 within each bar with y pointing down, so (0, 1) is the bottom
    // edge. Each bar therefore shows the full run from indigo to cyan, whatever its height.
    fill.setCoordinateMode(QGradient::ObjectBoundingMode);
    fill.setColorAt(0, kIndigo);
    fill.setColorAt(1, Color::cyan());
    set->setBrush(fill);
    set->setPen(Qt::NoPen);
    int highest = 0;
    // Years and counts are appended in the same pass because a bar is matched to its category by
    // position alone.
    for (const DashboardData::TimelineData &bar : data) {
        years << bar.year;
        set->append(bar.count);
        highest = std::max(highest, bar.count);
    }
    m_series->append(set);
    m_yearAxis->setCategories(years);
    // The lower bound of 1 avoids a range of zero height when there are no bars.
    m_countAxis->setRange(0, std::max(highest, 1));
    m_countAxis->applyNiceNumbers();
    // The labels are whole numbers, so ticks closer than 1 apart would repeat them. If the rounded
    // axis ran from 0 to 2 with 5 ticks, min(5, 2 + 1) leaves 3, labelled 0, 1 and 2.
    m_countAxis->setTickCount(std::min(m_countAxis->tickCount(), int(m_countAxis->max()) + 1));
    showContent(!data.isEmpty());
}

PlaceLinkButton::PlaceLinkButton(const QString &place, QWidget *parent)
    : QAbstractButton(parent)
    , m_place(place)
    , m_url(DashboardData::placeSearchUrl(place))
{
    setObjectName(QStringLiteral("placeLink"));
    setFont(Typography::font(Typography::kBody));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Open in Google Maps"));
    setAccessibleName(place);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_url.isValid())
            QDesktopServices::openUrl(m_url);
    });
}

QString PlaceLinkButton::shownText() const
{
    // Elides for the current width on each call, so a resized button needs no cached text to be
    // refreshed.
    return fontMetrics().elidedText(m_place, Qt::ElideRight, width());
}

QSize PlaceLinkButton::sizeHint() const
{
    // The 2 extra pixels keep a name at its preferred width from being elided through rounding.
    return { fontMetrics().horizontalAdvance(m_place) + 2, fontMetrics().height() };
}

QSize PlaceLinkButton::minimumSizeHint() const
{
    // Room for one wide letter and the ellipsis is enough, so a long place shrinks instead of
    // widening the card.
    return { fontMetrics().horizontalAdvance(QStringLiteral("W…")), fontMetrics().height() };
}

void PlaceLinkButton::paintEvent(QPaintEvent *)
{
    // Drawn as text, not as a button label, so an "&" in a place is never a shortcut.
    QPainter painter(this);
    painter.setPen(isDown() ? Color::secondary() : Color::white());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

TopPlacesCard::TopPlacesCard(QWidget *parent)
    : DashboardCard(QStringLiteral("Top Locations"), QStringLiteral("Most frequent places identified by Gemini"),
        QStringLiteral("No location information available yet"), listHeight, parent)
    , m_rows(new QWidget)
{
    m_rowLayout = columnIn(m_rows, 0, 8);
    // This stretch stays the last item for good. It pushes the rows to the top, and setData
    // inserts before it and never removes it.
    m_rowLayout->addStretch(1);
    DashboardCard::setContent(m_rows);
    showContent(false);
}

void TopPlacesCard::setData(const QList<DashboardData::LocationData> &data)
{
    const QList<DashboardData::LocationData> shown = data.mid(0, DashboardData::topPlacesShown);
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Five rows at most: rebuilding them is cheaper than matching them up.
    while (m_rowLayout->count() > 1) {
        // takeAt hands over the layout item, but the item does not own its widget, so both are
        // deleted. Deleting a row also deletes its button and labels, so pointers obtained from
        // links() or countLabels() do not survive a rebuild.
        QLayoutItem *entry = m_rowLayout->takeAt(0);
        delete entry->widget();
        delete entry;
    }
    // Each place takes two slots, a row and a divider. Two places fill slots 0 to 3 and push the
    // stretch to 4, and the next clearing removes four items.
    int at = 0;
    for (const DashboardData::LocationData &place : shown) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("placeRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Widgets::symbol(QStringLiteral("mappin.circle.fill"), Color::cyan(), 14));
        layout->addWidget(new PlaceLinkButton(place.place));
        layout->addStretch(1);
        QLabel *count = Widgets::label(QString::asprintf("%d", place.count) + QStringLiteral(" photos"),
            Typography::font(Typography::kCaption), Color::secondary());
        count->setObjectName(QStringLiteral("placeCount"));
        count->setContentsMargins(8, 2, 8, 2);
        count->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 13); border-radius: 4px"));
        layout->addWidget(count);
        m_rowLayout->insertWidget(at++, row);
        m_rowLayout->insertWidget(at++, Widgets::divider(0.03));
    }
    showContent(!shown.isEmpty());
}

QList<PlaceLinkButton *> TopPlacesCard::links() const
{
    return m_rows->findChildren<PlaceLinkButton *>();
}

QList<QLabel *> TopPlacesCard::countLabels() const
{
    // Searches by object name so that other labels inside the rows are left out.
    return m_rows->findChildren<QLabel *>(QStringLiteral("placeCount"));
}
