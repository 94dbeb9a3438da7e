#pragma once

#include <QString>

// The style's bundled files: the application style sheet and the application icon.
namespace BrandResources {

// The application icon's resource path, or an empty string when the build carries none.
QString appIconPath();
// The text of the application's one style sheet.
QString styleSheet();

} // namespace BrandResources
