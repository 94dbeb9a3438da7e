/*
 * Sets metadata up first, while no worker runs yet; the application object outlives tesmora.
 */
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/workspace/TesmoraApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    MetadataWriter::initialize();
    QApplication app(argc, argv);
    TesmoraApp::applyIdentity();
    TesmoraApp tesmora;
    return tesmora.run(app);
}
