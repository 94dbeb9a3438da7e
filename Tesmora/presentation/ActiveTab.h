#pragma once

#include "Tesmora/model/EnumText.h"

#include <QString>

// The three tabs of the main window, in sidebar order; each raw value is also the tab's title.
enum class ActiveTab { processQueue, dashboard, settings };

inline constexpr EnumText<ActiveTab, 3> kActiveTabText { { {
    { ActiveTab::processQueue, "Queue" },
    { ActiveTab::dashboard, "Dashboard" },
    { ActiveTab::settings, "Settings" },
} } };

inline QString rawValue(ActiveTab v)
{
    return kActiveTabText.rawValue(v);
}

// Symbol name of the tab's icon.
QString iconName(ActiveTab tab);
