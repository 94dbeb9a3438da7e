#pragma once

#include <QString>
#include <QStringList>

// The symbol names the screens use ("sparkles", "mappin.and.ellipse") mapped to the bundled SVG
// icons, in one table. The SVGs are outline drawings in one colour; widgets tint them.
namespace Icons {

// Resource path (":/icons/...svg") of the icon for a symbol name; empty for a name not in the table.
QString resourcePath(const QString &symbolName);

// Whether the symbol is drawn filled: its outline's inside painted in the stroke's colour
// ("heart.fill" against "heart"); the other ".fill" names keep the outline.
bool isFilled(const QString &symbolName);

// Every symbol name of the table, in table order.
QStringList symbolNames();

} // namespace Icons
