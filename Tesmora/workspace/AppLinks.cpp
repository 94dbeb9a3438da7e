/*
 * Both links resolve to a file URL under the source directory compiled in, not a web address.
 */
#include "Tesmora/workspace/AppLinks.h"

namespace AppLinks {

namespace {
QUrl readme()
{
    return QUrl::fromLocalFile(QStringLiteral(TESMORA_SOURCE_DIR "/README.md"));
}
} // namespace

QUrl productPage()
{
    return readme();
}

QUrl makerPage()
{
    return readme();
}

} // namespace AppLinks
