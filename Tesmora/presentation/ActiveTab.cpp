/*
 * Gives each tab its icon's symbol name, and an empty string for a value outside the enumeration.
 */
#include "Tesmora/presentation/ActiveTab.h"

QString iconName(ActiveTab tab)
{
    switch (tab) {
    case ActiveTab::processQueue: return QStringLiteral("square.and.arrow.down.on.square.fill");
    case ActiveTab::dashboard: return QStringLiteral("chart.bar.fill");
    case ActiveTab::settings: return QStringLiteral("gearshape.fill");
    }
    return {};
}
