/*
 * Gives each newly constructed queue entry its own UUID, which equality compares.
 */
#include "Tesmora/model/ImageItem.h"

ImageItem::ImageItem(QUrl fileURL)
    : m_id(QUuid::createUuid())
    , m_fileURL(std::move(fileURL))
{
}

QString ImageItem::fileName() const
{
    return m_fileURL.fileName();
}
