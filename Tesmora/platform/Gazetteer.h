#pragma once

#include "Tesmora/platform/BorderMap.h"
#include "Tesmora/platform/GeocoderMapItem.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// An offline list of populated places with their regions and countries, searchable by name and
// by position. Immutable once read, so one instance serves every thread.
class Gazetteer {
public:
    // Reads the list as the generator in tools/ writes it (qCompress'd text); absent, with the
    // reason in `error`, when the data is damaged.
    static std::optional<Gazetteer> fromCompressed(const QByteArray &data, QString *error = nullptr);
    static std::optional<Gazetteer> fromText(const QByteArray &utf8, QString *error = nullptr);

    // Places, regions or countries named by the first comma piece of `text`; every further piece
    // that names a known region or country must be the candidate's. Most populous first: a region
    // or a country counts as its most populous place and stands at that place's position, a place
    // found by one of its other names counts as a hundredth of its population and not at all when
    // a region or country has the name, and a region gives way to a place of its name inside it,
    // which takes the region's rank.
    std::vector<GeocoderMapItem> search(const QString &text, int limit = 1) const;
    // The place a person at the position would name. Size weighs against distance: a large
    // city reaches well beyond its point, so a sight in Paris is Paris even where a suburb's
    // point is nearer (see weighedDistance); a district of a city that the list holds as a place
    // of its own (Manhattan) weighs there for its city. Sections of a city (its quarters and
    // districts) never stand alone: away from the city's centre, the nearest quarter that reaches
    // the position and lies in that city is named with it ("The Rocks" with the short address
    // "Sydney, New South Wales, Australia"), at the quarter's own point. Where the list holds the
    // borders of the country the position lies in (and of its state or province, in the United
    // States and Canada), and the position is not so near a border that their simplified course
    // may err, only places of that country and state are named, however small or far: the
    // Pentagon is in Arlington, Virginia, though Washington, D.C. is nearer and larger. Around its
    // own point a place is named whatever the borders say, and where no place of the country is in
    // reach the country (or state) itself is. `city`, if given, receives the name of the place
    // itself or of the city the quarter is named with (empty for a country or state), `country`
    // the answer's country code.
    std::optional<GeocoderMapItem> nearest(
        double latitude, double longitude, QString *city = nullptr, QString *country = nullptr) const;

    // The weight of a place of `population` in the reverse look-up, and the distance (on the
    // unit sphere) by which it compares places of that weight at `distance`.
    static double weight(std::uint32_t population);
    static double weighedDistance(double distance, double weight);

    // The form in which names are compared: lower case, without diacritics, apostrophes or full
    // stops, other punctuation as single spaces ("Saint-Étienne" → "saint etienne").
    static QString fold(QStringView text);

    qsizetype placeCount() const { return qsizetype(m_places.size()); }

private:
    struct Country {
        QString code;
        QString name;
        int largestPlace = -1;
    };
    struct Region {
        int country = -1;
        QString code;
        QString name;
        int largestPlace = -1;
    };
    struct Place {
        QString name;
        double latitude = 0;
        double longitude = 0;
        std::uint32_t population = 0;
        int country = -1;
        int region = -1;
        bool section = false;
    };
    // The countries and regions a position may lie in, from the borders around it; empty where
    // the list holds no borders there (or at sea), which allows every place.
    struct Hold {
        QVarLengthArray<int, 2> countries;
        QVarLengthArray<int, 2> regions;
    };
    enum class Kind : std::uint8_t { place, region, country };
    struct Entry {
        Kind kind;
        int index;
        // Found by one of a place's other names rather than its own.
        bool otherName = false;
    };

    Gazetteer() = default;
    bool parse(const QByteArray &utf8, QString *error);
    void buildIndex();

    void buildTree(std::vector<int> &tree);
    // The place, not a section, that the reverse look-up answers at the point: the nearest by
    // weighed distance, or the city of a district that is, among the places that `hold` allows
    // and those whose own point is near; -1 where none is in reach and the nearest place of all
    // lies in another country or state.
    int cityAt(const std::array<double, 3> &point, const Hold &hold) const;
    // Whether a place `distance` (on the unit sphere) from the position may be named there.
    bool allows(const Hold &hold, const Place &place, double distance) const;
    Hold holdAt(double latitude, double longitude) const;
    // The place of `tree` with the lowest score(index, distance) not above `bound`, or -1. No
    // place at distance d in a range whose heaviest weight (from `weights`, or 1) is w scores
    // below lowerBound(d, w), which prunes the search.
    template <typename Score, typename Bound>
    int bestInTree(const std::vector<int> &tree, const std::vector<float> *weights, const std::array<double, 3> &point,
        double bound, Score &&score, Bound &&lowerBound) const;
    GeocoderMapItem itemForPlace(int place) const;
    QString shortAddress(int country, int region) const;
    std::uint32_t rankOf(const Entry &entry) const;

    std::vector<Country> m_countries;
    std::vector<Region> m_regions;
    std::vector<Place> m_places;
    // Other names of each country and place while reading, folded into m_names afterwards; the
    // places' are views of the text being read, so they live no longer than fromText.
    std::vector<QString> m_countryAliases;
    std::vector<QByteArrayView> m_placeAliases;
    qsizetype m_placeAliasCount = 0;
    // Folded names and other names of places, regions and countries. Places are listed in
    // descending order of population.
    // Most names have one entry: kept inline, that saves an allocation per name.
    QHash<QString, QVarLengthArray<Entry, 1>> m_names;
    // The city of each district: a section that GeoNames lists as a place of its own (Manhattan
    // in New York City), by place index.
    QHash<int, int> m_districtCity;
    // k-d trees over the positions on the unit sphere of the places that are not sections (and
    // the districts, which stand for their cities), and of the sections: the place order of a
    // balanced tree stored in one array, each range's middle element its root.
    std::vector<int> m_tree;
    std::vector<int> m_sectionTree;
    // For each range of m_tree, at its root's slot, the largest weight of its places: it bounds
    // how much nearer than its distance a range can count.
    std::vector<float> m_treeWeights;
    std::vector<std::array<double, 3>> m_points;
    // The countries' borders, and the states' where the list holds them; the areas are indices
    // into m_borderAreas, each a country and a region (-1 for a country's own border).
    BorderMap m_borderMap;
    std::vector<std::pair<int, int>> m_borderAreas;
};
