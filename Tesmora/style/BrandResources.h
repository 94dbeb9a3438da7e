#pragma once

#include <QString>

// The style's bundled files: the application style sheet and the application icons.
namespace BrandResources {

// The application icon's resource path (the logo filling its square, for the sidebar), or an empty
// string when the build carries none.
QString appIconPath();
// The window icon's resource path, or an empty string when the build carries none: the installed
// launcher icon, margin included, so the window and the launcher show the same picture.
QString windowIconPath();
// The text of the application's one style sheet.
QString styleSheet();

} // namespace BrandResources
