#pragma once

#include "Tesmora/model/ProcessStatus.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// One image in the queue. A plain value: views and workers hold copies, and equality is the
// identity of the queue entry, so a changed copy still equals the record it came from.
struct ImageItem {
    explicit ImageItem(QUrl fileURL);

    QUuid id() const { return m_id; }
    const QUrl &fileURL() const { return m_fileURL; }

    // The flags sit beside the status, where they fill what its alignment would leave empty.
    ProcessStatus status = ProcessStatus::pending;
    bool dateIsInherited = false;
    bool locationIsInherited = false;
    bool saveDate = false;
    bool saveLocation = false;
    bool removeDate = false;
    bool removeLocation = false;
    std::optional<QString> errorMessage;
    std::optional<QString> detectedDateString;
    std::optional<QDateTime> detectedDate;
    std::optional<QString> dateExplanation;
    std::optional<QString> locationExplanation;
    std::optional<QString> detectedPlace;
    std::optional<int> dateCertainty;
    std::optional<int> locationCertainty;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QUrl> outputURL;
    std::optional<double> existingLatitude;
    std::optional<double> existingLongitude;
    std::optional<QString> geocodedPlace;
    QString hint;
    std::optional<double> processingDuration;
    QString cacheHash;

    // Last path component with its extension and letter case: shown in rows and logs, and
    // the key the queue is sorted by.
    QString fileName() const;
    bool hasExistingCoordinates() const { return existingLatitude.has_value() && existingLongitude.has_value(); }
    bool isCached() const { return !cacheHash.isEmpty(); }

    friend bool operator==(const ImageItem &a, const ImageItem &b) { return a.m_id == b.m_id; }

private:
    QUuid m_id;
    QUrl m_fileURL;
};

// Every member is a Qt value or an optional of one, none of which points into itself: a queue
// of thousands moves its items with memmove when one is removed from its middle.
Q_DECLARE_TYPEINFO(ImageItem, Q_RELOCATABLE_TYPE);
