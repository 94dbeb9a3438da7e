#pragma once

#include "Tesmora/presentation/ActiveTab.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <map>

class AppSettings;
class LinkButton;
class QLabel;
class QSplitter;
class QVBoxLayout;
class SidebarTabButton;
class TesmoraManager;
class VisualEffectView;

// The content of the application's window: a sidebar with the brand header, the tabs and the
// version footer, and a detail area showing the selected tab's screen. The dashboard tab is
// offered only while the queue holds images; emptying the queue while the dashboard is shown
// returns to the queue tab.
class MainView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarMinWidth = 220;
    static constexpr int kSidebarMaxWidth = 280;
    static constexpr int kDetailMinWidth = 600;
    static constexpr int kDetailMinHeight = 500;

    // With an engine of its own and the user's settings, both living as long as the view.
    explicit MainView(QWidget *parent = nullptr);
    // Over an engine and settings that the caller keeps alive longer than the view.
    MainView(TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);
    ~MainView() override;

    TesmoraManager &manager() const { return *m_manager; }
    AppSettings &settings() const { return *m_settings; }

    ActiveTab activeTab() const { return m_activeTab; }
    // Switches the screen the way a tab button does, with the fade; screens use it too.
    void setActiveTab(ActiveTab tab);
    // The tabs the sidebar offers now, in order.
    QList<ActiveTab> visibleTabs() const;

    // The project version compiled in, or "?.?.?" when the build set none.
    static QString versionText();
    // "Tesmora Linux v" and the version.
    static QString versionLine();

    SidebarTabButton *tabButton(ActiveTab tab) const;
    QWidget *currentScreen() const { return m_screen; }
    QWidget *sidebar() const;
    QWidget *detailArea() const;
    LinkButton *productLink() const { return m_productLink; }
    LinkButton *makerLink() const { return m_makerLink; }
    QLabel *versionLabel() const { return m_versionLabel; }

Q_SIGNALS:
    void activeTabChanged(ActiveTab tab);

private:
    void build();
    QWidget *buildSidebar();
    QWidget *buildHeader();
    QWidget *buildFooter();
    void showTab(ActiveTab tab, bool animated);
    QWidget *makeScreen(ActiveTab tab);
    void queueChanged();

    TesmoraManager *m_manager;
    AppSettings *m_settings;
    ActiveTab m_activeTab = ActiveTab::processQueue;
    bool m_queueEmpty = true;

    QSplitter *m_splitter = nullptr;
    VisualEffectView *m_sidebar = nullptr;
    VisualEffectView *m_detail = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    QPointer<QWidget> m_screen;
    std::map<ActiveTab, SidebarTabButton *> m_tabButtons;
    LinkButton *m_productLink = nullptr;
    LinkButton *m_makerLink = nullptr;
    QLabel *m_versionLabel = nullptr;
};
