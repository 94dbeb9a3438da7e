/*
 * Builds solid-colour tiles in memory and measures how far fetches from several threads overlap.
 */
#include "tests/support/TileFixtures.h"

#include <QBuffer>
#include <QImage>

QByteArray pngTile(const QColor &color)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

CountingTileFetcher::CountingTileFetcher(std::shared_ptr<TileFetcher> inner)
    : m_inner(std::move(inner))
{
}

TileFetcher::Response CountingTileFetcher::fetch(const Request &request)
{
    const int now = ++m_running;
    int seen = m_max.load();
    // A failed exchange reloads `seen`, so the loop ends once this thread has stored `now` or
    // another has stored at least as much.
    while (now > seen && !m_max.compare_exchange_weak(seen, now)) { }
    ++m_total;
    Response response = m_inner->fetch(request);
    --m_running;
    return response;
}
