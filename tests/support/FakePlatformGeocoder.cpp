/*
 * Records look-ups and answers them from a script. Both public look-ups wrap their arguments in a
 * `Call` and pass it to `answer`, which tries the queue, then the handler, then gives a found
 * reply without items. One mutex guards the queue, the handler and the calls, so look-ups may come
 * from other threads than the test's.
 */
#include "tests/support/FakePlatformGeocoder.h"

FakePlatformGeocoder::FakePlatformGeocoder()
{
    PlatformGeocoder::setInstance(this);
}

FakePlatformGeocoder::~FakePlatformGeocoder()
{
    // Leaves no instance rather than an earlier one, so the lifetimes of two fakes must not
    // overlap.
    PlatformGeocoder::setInstance(nullptr);
}

std::optional<GeocoderReply> FakePlatformGeocoder::geocode(const QString &address)
{
    return answer({ false, address, 0, 0 });
}

std::optional<GeocoderReply> FakePlatformGeocoder::reverseGeocode(double latitude, double longitude)
{
    return answer({ true, QString(), latitude, longitude });
}

std::optional<GeocoderReply> FakePlatformGeocoder::answer(Call call)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        if (!m_queue.empty()) {
            const Scripted next = std::move(m_queue.front());
            m_queue.pop_front();
            if (next.refused)
                return std::nullopt;
            return next.error.isNull() ? GeocoderReply::found(next.items) : GeocoderReply::failed(next.error);
        }
        // Copied so that it runs after the lock is released: a handler may then block, or call
        // `calls()`, without holding up other look-ups.
        handler = m_handler;
    }
    if (handler)
        return handler(call);
    return GeocoderReply::found({});
}

void FakePlatformGeocoder::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakePlatformGeocoder::enqueue(std::optional<GeocoderReply> reply)
{
    std::lock_guard lock(m_mutex);
    Scripted next;
    next.refused = !reply;
    if (reply) {
        next.items = reply->items;
        // A null string stands for no error, so an empty but non-null message still makes a failed
        // reply.
        next.error = reply->error.value_or(QString());
    }
    m_queue.push_back(std::move(next));
}

std::vector<FakePlatformGeocoder::Call> FakePlatformGeocoder::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakePlatformGeocoder::reset()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_queue.clear();
    m_handler = nullptr;
}

GeocoderMapItem FakePlatformGeocoder::item(
    const QString &name, const QString &shortAddress, double latitude, double longitude)
{
    GeocoderMapItem result;
    if (!name.isNull())
        result.name = name;
    if (!shortAddress.isNull())
        result.shortAddress = shortAddress;
    result.latitude = latitude;
    result.longitude = longitude;
    return result;
}
