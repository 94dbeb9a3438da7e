#include "Tesmora/style/BrandResources.h"

#include <QFile>

// Resources in a static library are registered by hand: nothing else pulls their object in.
static void registerStyleResource()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(style);
        return true;
    }();
    Q_UNUSED(done);
}

static QString existingResource(const QString &path)
{
    registerStyleResource();
    return QFile::exists(path) ? path : QString();
}

namespace BrandResources {

QString appIconPath()
{
    return existingResource(QStringLiteral(":/brand/AppIcon.svg"));
}

QString windowIconPath()
{
    return existingResource(QStringLiteral(":/brand/WindowIcon.svg"));
}

QString styleSheet()
{
    registerStyleResource();
    QFile file(QStringLiteral(":/style/tesmora.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace BrandResources
