#include "Tesmora/engine/MetadataWriter.h"
#include "Tesmora/workspace/TesmoraApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    MetadataWriter::initialize();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tesmora"));
    QApplication::setApplicationName(QStringLiteral("Tesmora"));
    QApplication::setApplicationVersion(QStringLiteral(TESMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tesmora"));
    TesmoraApp tesmora;
    return tesmora.run(app);
}
