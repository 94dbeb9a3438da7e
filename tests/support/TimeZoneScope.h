/*
 * Sets TZ and calls tzset() so that the C library takes up the change, then restores the former
 * state the same way.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// The process's local time zone for a scope.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char *zone)
        : m_previous(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneScope()
    {
        // An unset TZ is not the same as an empty one, so it is removed again.
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    QByteArray m_previous;
    bool m_hadZone;
};
