#pragma once

#include <QUrl>

// The web pages the window links to, in one place. The project has no web pages of its own yet,
// so both open its README.
namespace AppLinks {

QUrl productPage();
QUrl makerPage();

} // namespace AppLinks
