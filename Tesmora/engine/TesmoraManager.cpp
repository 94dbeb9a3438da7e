#include "Tesmora/engine/TesmoraManager.h"

TesmoraManager::TesmoraManager(QObject *parent)
    : QObject(parent)
{
}

TesmoraManager::~TesmoraManager() = default;
