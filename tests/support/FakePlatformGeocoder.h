#pragma once

#include "Tesmora/platform/PlatformGeocoder.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A scripted platform geocoder, installed as the instance for its lifetime. Queued replies are
// served first, in order, then the handler answers; without one it finds nothing. Thread-safe.
class FakePlatformGeocoder : public PlatformGeocoder {
public:
    struct Call {
        bool reverse = false;
        QString address;
        double latitude = 0;
        double longitude = 0;
    };
    using Handler = std::function<std::optional<GeocoderReply>(const Call &)>;

    FakePlatformGeocoder();
    ~FakePlatformGeocoder() override;

    std::optional<GeocoderReply> geocode(const QString &address) override;
    std::optional<GeocoderReply> reverseGeocode(double latitude, double longitude) override;

    void setHandler(Handler handler);
    void enqueue(std::optional<GeocoderReply> reply);
    std::vector<Call> calls() const;
    // Forgets the calls, the queue and the handler.
    void reset();

    static GeocoderMapItem item(const QString &name, const QString &shortAddress, double latitude, double longitude);

private:
    std::optional<GeocoderReply> answer(Call call);

    mutable std::mutex m_mutex;
    // Kept apart rather than as an optional reply, which GCC 12 misreads as uninitialised.
    struct Scripted {
        bool refused = false;
        std::vector<GeocoderMapItem> items;
        QString error; // null: none
    };
    std::deque<Scripted> m_queue;
    Handler m_handler;
    std::vector<Call> m_calls;
};
