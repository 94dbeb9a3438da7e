/*
 * Lays out a splitter with the sidebar on the left and, on the right, a detail area that holds one
 * current screen. Tab clicks, requests from screens and an emptied queue all end in showTab, which
 * marks the buttons, replaces the screen and emits activeTabChanged. build has to run before
 * queueChanged and showTab, since both use the tab buttons and showTab also needs the detail
 * layout. The m_queueEmpty flag remembers the last known state, so queueChanged can tell a real
 * turn from a mere change in the number of images.
 */
#include "Tesmora/workspace/MainView.h"

#include "Tesmora/dashboard/DashboardView.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/style/Animations.h"
#include "Tesmora/style/BrandResources.h"
#include "Tesmora/style/RoundedImageView.h"
#include "Tesmora/style/ShapeWidget.h"
#include "Tesmora/style/TalvekLogoShape.h"
#include "Tesmora/style/Typography.h"
#include "Tesmora/style/VisualEffectView.h"
#include "Tesmora/workspace/AppLinks.h"
#include "Tesmora/workspace/EmptyScreen.h"
#include "Tesmora/workspace/LinkButton.h"
#include "Tesmora/workspace/SidebarTabButton.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int kScreenFadeMilliseconds = 300;

// `widget` inside a plain holder with the given margins, for the sidebar's per-child insets.
QWidget *inset(QWidget *widget, int left, int top, int right, int bottom)
{
    // Both start without a parent here: the layout makes the widget a child of the holder, and
    // adding the holder to the column gives that an owner in turn.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return holder;
}

QLabel *textLabel(const QString &text, const QFont &font, const char *role)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // A style sheet can select on this dynamic property. It is set before the label is first
    // shown, as Qt does not restyle a widget by itself when a property changes later.
    label->setProperty("textRole", QString::fromLatin1(role));
    return label;
}

} // namespace

MainView::MainView(QWidget *parent)
    : MainView(*new TesmoraManager, *new AppSettings, parent)
{
    // Parented only after the other constructor has built the view, so the engine and settings
    // come after the splitter in the child list. Qt deletes children in that order, so the screens
    // go before the objects they refer to.
    m_manager->setParent(this);
    m_settings->setParent(this);
}

MainView::MainView(TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_manager(&manager)
    , m_settings(&settings)
{
    // The geocoder is process-wide: the window opened last decides its service address.
    GeocodingManager::followSettings(m_settings);
    // Seeded from the queue as it is now, so the first queueChanged call below only sets the
    // dashboard button's visibility and sees no turn to react to.
    m_queueEmpty = m_manager->imageItems().isEmpty();
    build();
    connect(m_manager, &TesmoraManager::imageItemsChanged, this, &MainView::queueChanged);
    queueChanged();
    showTab(ActiveTab::processQueue, false);
}

MainView::~MainView() = default;

QString MainView::versionText()
{
    const QString version = QStringLiteral(TESMORA_VERSION);
    return version.isEmpty() ? QStringLiteral("?.?.?") : version;
}

QString MainView::versionLine()
{
    return QStringLiteral("Tesmora Linux v") + versionText();
}

void MainView::build()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    layout->addWidget(m_splitter);

    m_splitter->addWidget(buildSidebar());

    m_detail = new VisualEffectView(VisualEffectView::Material::underWindowBackground,
        VisualEffectView::BlendingMode::withinWindow, VisualEffectView::State::active);
    m_detail->setObjectName(QStringLiteral("detailArea"));
    m_detail->setMinimumSize(kDetailMinWidth, kDetailMinHeight);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_detail);
    // Only the detail area stretches, so a wider window leaves the sidebar's width alone.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // 240 lies within the sidebar's limits of 220 and 280, and with 960 it makes 1200, the width
    // the application gives its window.
    m_splitter->setSizes({ 240, 960 });
}

QWidget *MainView::buildSidebar()
{
    m_sidebar = new VisualEffectView(VisualEffectView::Material::sidebar, VisualEffectView::BlendingMode::behindWindow,
        VisualEffectView::State::active);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setMinimumWidth(kSidebarMinWidth);
    m_sidebar->setMaximumWidth(kSidebarMaxWidth);

    auto *column = new QVBoxLayout(m_sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    column->addWidget(inset(buildHeader(), 16, 24, 16, 0));

    auto *divider = new QFrame;
    divider->setProperty("role", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    column->addWidget(inset(divider, 12, 0, 12, 0));

    auto *tabs = new QWidget;
    auto *tabList = new QVBoxLayout(tabs);
    tabList->setContentsMargins(12, 0, 12, 0);
    tabList->setSpacing(6);
    // The dashboard gets its button here too, even with an empty queue; queueChanged hides or
    // shows it and uses the pointer unchecked, so the list of cases must contain that tab.
    for (ActiveTab tab : kActiveTabText.allCases()) {
        auto *button = new SidebarTabButton(tab);
        button->setObjectName(QStringLiteral("tab-") + rawValue(tab));
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setActiveTab(tab); });
        m_tabButtons[tab] = button;
        tabList->addWidget(button);
    }
    column->addWidget(tabs);
    column->addStretch(1);
    column->addWidget(inset(buildFooter(), 16, 0, 16, 20));
    return m_sidebar;
}

QWidget *MainView::buildHeader()
{
    m_productLink = new LinkButton(AppLinks::productPage());
    m_productLink->setObjectName(QStringLiteral("productLink"));
    QHBoxLayout *row = m_productLink->contentLayout();
    row->setSpacing(12);

    const QString iconPath = BrandResources::appIconPath();
    // Without an icon path the header is made of the titles alone.
    if (!iconPath.isEmpty()) {
        auto *icon = new RoundedImageView(iconPath, 8);
        icon->setObjectName(QStringLiteral("appIcon"));
        icon->setFixedSize(34, 34);
        m_productLink->addWidget(icon);
    }

    auto *titles = new QWidget;
    auto *stack = new QVBoxLayout(titles);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(
        textLabel(QStringLiteral("TESMORA"), Typography::font(Typography::kBody, QFont::Black), "primary"));
    QFont taglineFont = Typography::font(9);
    // Changes only how the text is drawn; the label's own string keeps its case.
    taglineFont.setCapitalization(QFont::AllUppercase);
    stack->addWidget(textLabel(QStringLiteral("AI Geo & Date Injector"), taglineFont, "secondary"));
    m_productLink->addWidget(titles);
    // Keeps icon and titles together at the left; the blank rest of the row still belongs to the
    // link and takes clicks.
    row->addStretch(1);
    return m_productLink;
}

QWidget *MainView::buildFooter()
{
    auto *footer = new QWidget;
    auto *stack = new QVBoxLayout(footer);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    m_versionLabel = textLabel(versionLine(), Typography::font(10), "secondary");
    m_versionLabel->setObjectName(QStringLiteral("versionLine"));
    stack->addWidget(m_versionLabel);

    m_makerLink = new LinkButton(AppLinks::makerPage());
    m_makerLink->setObjectName(QStringLiteral("makerLink"));
    m_makerLink->contentLayout()->setSpacing(4);
    auto *mark = new ShapeWidget(&TalvekLogoShape::path, Color::secondary());
    mark->setFixedSize(10, 10);
    m_makerLink->addWidget(mark);
    m_makerLink->addWidget(textLabel(QStringLiteral("Built by TALVEK"), Typography::font(8), "secondary"));
    m_makerLink->contentLayout()->addStretch(1);
    stack->addWidget(m_makerLink);
    return footer;
}

QWidget *MainView::sidebar() const
{
    return m_sidebar;
}

QWidget *MainView::detailArea() const
{
    return m_detail;
}

SidebarTabButton *MainView::tabButton(ActiveTab tab) const
{
    const auto it = m_tabButtons.find(tab);
    return it == m_tabButtons.end() ? nullptr : it->second;
}

// Answers from the flag that queueChanged maintains, not from the engine itself.
QList<ActiveTab> MainView::visibleTabs() const
{
    if (m_queueEmpty)
        return { ActiveTab::processQueue, ActiveTab::settings };
    return { ActiveTab::processQueue, ActiveTab::dashboard, ActiveTab::settings };
}

void MainView::setActiveTab(ActiveTab tab)
{
    showTab(tab, true);
}

// The screen comes back without a parent and gets one when showTab adds it to the detail layout.
// The queue screen also receives a callback for switching tabs, which leads back into showTab.
QWidget *MainView::makeScreen(ActiveTab tab)
{
    if (tab == ActiveTab::processQueue)
        return new ProcessView(*m_manager, *m_settings, [this](ActiveTab next) { setActiveTab(next); });
    if (tab == ActiveTab::dashboard)
        return new DashboardView(*m_manager, *m_settings);
    if (tab == ActiveTab::settings)
        return new SettingsView(*m_settings);
    return new EmptyScreen(rawValue(tab));
}

void MainView::showTab(ActiveTab tab, bool animated)
{
    // A missing screen counts as a change: the constructor asks for processQueue, which
    // m_activeTab already holds, and a screen must still be made.
    const bool changed = tab != m_activeTab || !m_screen;
    m_activeTab = tab;
    // Runs also when the tab is already active: a click on a checked button unchecks it, and this
    // checks it again.
    for (const auto &[t, button] : m_tabButtons)
        button->setSelected(t == tab, animated);
    if (!changed)
        return;

    // A screen's own state lasts as long as it is shown: a tab shown anew gets a fresh screen.
    // The old one may be the sender of the call that switched tabs, so it goes once that is over.
    if (m_screen) {
        // Deletion is deferred and the old screen stays a child of the detail area until then, so
        // it must be hidden now or it would show along with the new one.
        m_screen->hide();
        m_detailLayout->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    m_screen = makeScreen(tab);
    m_screen->setObjectName(QStringLiteral("screen-") + rawValue(tab));
    m_detailLayout->addWidget(m_screen);
    // Without a fade the screen gets no effect at all and appears at full opacity at once.
    if (animated && isVisible() && Animations::duration(kScreenFadeMilliseconds) > 0) {
        auto *fade = new QGraphicsOpacityEffect(m_screen);
        fade->setOpacity(0);
        m_screen->setGraphicsEffect(fade);
        // The screen owns both the effect and the animation, so a tab switch in mid-fade takes
        // them away with the old screen.
        auto *animation = new QPropertyAnimation(fade, "opacity", m_screen);
        animation->setDuration(Animations::duration(kScreenFadeMilliseconds));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        // The effect renders the screen through a pixmap; it goes once the fade is done.
        QPointer<QWidget> screen = m_screen;
        connect(animation, &QPropertyAnimation::finished, this, [screen] {
            if (screen)
                screen->setGraphicsEffect(nullptr);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Sent once the new screen is in place, so a listener that asks for currentScreen gets the new
    // one.
    Q_EMIT activeTabChanged(tab);
}

void MainView::queueChanged()
{
    const bool empty = m_manager->imageItems().isEmpty();
    // Comes before the early return because the constructor's first call finds the flag already
    // equal, yet the button still needs its visibility set.
    tabButton(ActiveTab::dashboard)->setVisible(!empty);
    // Going from 3 images to 5 leaves both values false and ends here; removing the last image
    // makes them differ and goes on.
    if (empty == m_queueEmpty)
        return;
    // Updated before showTab, so a listener to activeTabChanged that calls visibleTabs gets the
    // list without the dashboard.
    m_queueEmpty = empty;
    if (empty && m_activeTab == ActiveTab::dashboard)
        showTab(ActiveTab::processQueue, false);
}
