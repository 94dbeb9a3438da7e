#pragma once

#include <QByteArrayView>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <vector>

// The borders of areas (countries, and the states of some of them) and which areas hold a
// position. An area is a number the owner gives; its rings enclose its ground by the even-odd
// rule, so holes and exclaves count. Immutable once built, so one instance serves every thread.
class BorderMap {
public:
    // A point in ten-thousandths of a degree: latitude, longitude.
    using Point = std::array<std::int32_t, 2>;
    static constexpr double kUnit = 1e-4;
    // Borders are simplified to a few hundred metres: nearer than this to one, a position may lie
    // on either side of it.
    static constexpr double kMarginKm = 0.75;
    static constexpr size_t kMaxAreas = 65535;

    // A ring as the place list writes it: latitude and longitude in kUnit, joined by a comma, the
    // points separated by single spaces, each after the first as its difference from the one
    // before; the ring closes by itself. False unless there are at least three points, all on the
    // globe.
    static bool parseRing(QByteArrayView text, std::vector<Point> &points);

    // Adds a ring of `area` (0 to kMaxAreas - 1); build() must follow the last one.
    void addRing(int area, const std::vector<Point> &points);
    void build();
    bool isEmpty() const { return m_rings.empty(); }

    struct Areas {
        // The areas whose rings enclose the position.
        QVarLengthArray<int, 4> inside;
        // The areas with a border within kMarginKm of it, on whichever side.
        QVarLengthArray<int, 4> near;
    };
    Areas at(double latitude, double longitude) const;

private:
    // A stretch of consecutive edges of one ring, the edge from point i to point i + 1 for i in
    // [first, first + count); each ring's first point is repeated after its last.
    struct Run {
        std::uint32_t first = 0;
        std::uint16_t count = 0;
        std::uint16_t area = 0;
    };
    struct Ring {
        std::uint32_t first = 0;
        std::uint32_t end = 0; // one past the repeated first point
        std::uint16_t area = 0;
    };
    static int rowOf(double latitude);
    static int columnOf(double longitude);

    std::vector<Point> m_points;
    std::vector<Ring> m_rings;
    // A grid of kCellDegrees cells. Each cell lists the runs of edges that pass within kMarginKm of
    // it (for the cell m_runCells[i], m_runs from m_runStart[i] to m_runStart[i + 1]; cells without
    // runs are not listed) and names the set of areas that hold its centre (m_sets from
    // m_setStart[m_cellSet[cell]] to the next); a position's areas are the centre's, changed by the
    // edges between the two.
    std::vector<std::uint32_t> m_runCells;
    std::vector<std::uint32_t> m_runStart;
    std::vector<Run> m_runs;
    std::vector<std::uint16_t> m_cellSet;
    std::vector<std::uint32_t> m_setStart;
    std::vector<std::uint16_t> m_sets;
};
