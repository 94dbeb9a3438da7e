#include "Tesmora/platform/Gazetteer.h"
#include "Tesmora/platform/GazetteerGeocoder.h"

#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {
// A small list in the generator's format, with the cases that matter: one name in several
// countries and regions, diacritics, a region code, and places on both sides of the 180th meridian.
const char *const kFixture = "#tesmora-gazetteer\t1\n"
                             "C\tFR\tFrance\tFRA|French Republic\n"
                             "C\tUS\tUnited States\tUSA|United States of America\n"
                             "C\tCH\tSwitzerland\tCHE\n"
                             "C\tFJ\tFiji\tFJI\n"
                             "C\tRU\tRussia\tRUS|Russian Federation\n"
                             "C\tNZ\tNew Zealand\tNZL\n"
                             "R\tFR\t11\tÎle-de-France\n"
                             "R\tUS\tTX\tTexas\n"
                             "R\tUS\tIL\tIllinois\n"
                             "R\tUS\tMO\tMissouri\n"
                             "R\tCH\tZH\tZurich\n"
                             "R\tRU\t15\tChukotka\n"
                             "P\tHouston\tUS\tTX\t29.76328\t-95.36327\t2296224\n"
                             "P\tParis\tFR\t11\t48.85341\t2.3488\t2138551\n"
                             "P\tZürich\tCH\tZH\t47.36667\t8.55\t341730\n"
                             "P\tSpringfield\tUS\tMO\t37.21533\t-93.29824\t166810\n"
                             "P\tSpringfield\tUS\tIL\t39.80172\t-89.64371\t116565\n"
                             "P\tSuva\tFJ\t\t-18.14161\t178.44149\t77366\n"
                             "P\tParis\tUS\tTX\t33.66094\t-95.55551\t24782\n"
                             "P\tAnadyr\tRU\t15\t64.73424\t177.5103\t13045\n"
                             "P\tWaitangi\tNZ\t\t-43.95353\t-176.56097\t300\n";

Gazetteer fixture()
{
    QString error;
    auto gazetteer = Gazetteer::fromText(QByteArray(kFixture), &error);
    EXPECT_TRUE(gazetteer) << error.toStdString();
    return std::move(*gazetteer);
}

double kilometres(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double r = std::numbers::pi / 180;
    const double a = std::pow(std::sin((lat2 - lat1) * r / 2), 2)
        + std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2 * 6371.0 * std::asin(std::sqrt(a));
}
} // namespace

TEST(Gazetteer, FoldIgnoresCaseDiacriticsAndPunctuation)
{
    const struct {
        const char *text;
        const char *folded;
    } cases[] = {
        { "Zürich", "zurich" },
        { "SAINT-ÉTIENNE", "saint etienne" },
        { "St. John's", "st johns" },
        { "Straße", "strasse" },
        { "  Łódź  ", "lodz" },
        { "São  Paulo", "sao paulo" },
        { "Ærøskøbing", "aeroskobing" },
        { "Köln (Cologne)", "koln cologne" },
        { "İstanbul", "istanbul" },
        { "?!", "" },
        { "東京", "東京" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Gazetteer::fold(QString::fromUtf8(c.text)), QString::fromUtf8(c.folded));
    }
}

TEST(Gazetteer, ForwardMatchesCommaPiecesAsPlaceRegionAndCountry)
{
    const Gazetteer gazetteer = fixture();
    const struct {
        const char *query;
        const char *name; // nullptr: nothing found
        const char *shortAddress;
        double latitude;
    } cases[] = {
        { "Paris", "Paris", "Île-de-France, France", 48.85341 },
        { "paris, france", "Paris", "Île-de-France, France", 48.85341 },
        { "Paris, FR", "Paris", "Île-de-France, France", 48.85341 },
        { "Paris, Texas", "Paris", "Texas, United States", 33.66094 },
        { "Paris, TX", "Paris", "Texas, United States", 33.66094 },
        { "PARIS, Texas, USA", "Paris", "Texas, United States", 33.66094 },
        { "Paris, United States of America", "Paris", "Texas, United States", 33.66094 },
        { "Springfield", "Springfield", "Missouri, United States", 37.21533 },
        { "Springfield, Illinois", "Springfield", "Illinois, United States", 39.80172 },
        { "Zurich", "Zürich", "Zurich, Switzerland", 47.36667 },
        { "  zürich ,, Switzerland ", "Zürich", "Zurich, Switzerland", 47.36667 },
        { "Paris, 75001, Europe", "Paris", "Île-de-France, France", 48.85341 }, // nothing known to check
        { "Texas", "Texas", "United States", 29.76328 }, // at its largest place
        { "France", "France", nullptr, 48.85341 },
        { "Paris, Illinois", nullptr, nullptr, 0 },
        { "Paris, Switzerland", nullptr, nullptr, 0 },
        { "Atlantis", nullptr, nullptr, 0 },
        { "Eiffel Tower, Paris, France", nullptr, nullptr, 0 },
        { ", France", "France", nullptr, 48.85341 }, // empty pieces do not count
        { "", nullptr, nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const auto items = gazetteer.search(QString::fromUtf8(c.query));
        if (!c.name) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, QString::fromUtf8(c.name));
        EXPECT_EQ(items[0].shortAddress,
            c.shortAddress ? std::optional<QString>(QString::fromUtf8(c.shortAddress)) : std::nullopt);
        EXPECT_EQ(items[0].latitude, c.latitude);
    }
}

TEST(Gazetteer, PlaceWhoseNameHoldsACommaIsFoundByItsOwnName)
{
    // Queries are split at commas, so such a name must be found through its pieces.
    const auto gazetteer = Gazetteer::fromText("#tesmora-gazetteer\t1\n"
                                               "C\tUS\tUnited States\tUSA\n"
                                               "C\tGB\tUnited Kingdom\tUK\n"
                                               "R\tUS\tDC\tDistrict of Columbia\n"
                                               "R\tUS\tUT\tUtah\n"
                                               "R\tGB\tENG\tEngland\n"
                                               "P\tWashington, D.C.\tUS\tDC\t38.89511\t-77.03637\t601723\n"
                                               "P\tWashington\tGB\tENG\t54.9\t-1.51667\t53526\n"
                                               "P\tWashington\tUS\tUT\t37.13054\t-113.50829\t24299\n");
    ASSERT_TRUE(gazetteer);
    for (const char *query :
        { "Washington, D.C.", "Washington, DC, USA", "washington", "Washington, D.C., United States" }) {
        SCOPED_TRACE(query);
        const auto items = gazetteer->search(QString::fromUtf8(query));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, QStringLiteral("Washington, D.C."));
        EXPECT_EQ(items[0].latitude, 38.89511);
    }
    const auto utah = gazetteer->search(QStringLiteral("Washington, Utah"));
    ASSERT_EQ(utah.size(), 1u);
    EXPECT_EQ(utah[0].latitude, 37.13054);
}

TEST(Gazetteer, ForwardRanksByPopulation)
{
    const auto items = fixture().search(QStringLiteral("Paris"), 5);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].shortAddress, QStringLiteral("Île-de-France, France"));
    EXPECT_EQ(items[1].shortAddress, QStringLiteral("Texas, United States"));
}

// Other names (the eighth field), a region named after its capital and one named like a town
// elsewhere, and a section of a city.
const char *const kNamesFixture = "#tesmora-gazetteer\t1\n"
                                  "C\tDE\tGermany\tDEU\n"
                                  "C\tIT\tItaly\tITA\n"
                                  "C\tAU\tAustralia\tAUS\n"
                                  "C\tRU\tRussia\tRUS\n"
                                  "C\tIN\tIndia\tIND\n"
                                  "C\tPE\tPeru\tPER\n"
                                  "C\tMX\tMexico\tMEX\n"
                                  "C\tUS\tUnited States\tUSA\n"
                                  "C\tAR\tArgentina\tARG\n"
                                  "C\tBT\tBhutan\tBTN\n"
                                  "C\tPS\tPalestine\tPSE\n"
                                  "R\tDE\t02\tBavaria\n"
                                  "R\tDE\t16\tBerlin\n"
                                  "R\tAU\t04\tQueensland\n"
                                  "R\tMX\t11\tGuanajuato\n"
                                  "R\tUS\tCA\tCalifornia\n"
                                  "R\tUS\tMD\tMaryland\n"
                                  "R\tPE\t11\tJunín\n"
                                  "R\tAR\t01\tBuenos Aires\n"
                                  "R\tBT\t10\tGasa\n"
                                  "P\tMoscow\tRU\t\t55.75222\t37.61556\t10381222\tMoskva|Москва|Moskau\n"
                                  "P\tLos Angeles\tUS\tCA\t34.05223\t-118.24368\t3971883\n"
                                  "P\tBerlin\tDE\t16\t52.52437\t13.41053\t3426354\tBerlín\n"
                                  "P\tPune\tIN\t\t18.51957\t73.85535\t2935744\tPuno|Poona\n"
                                  "P\tRome\tIT\t\t41.89193\t12.51133\t2318895\tRoma|Rom\n"
                                  "P\tMunich\tDE\t02\t48.13743\t11.57549\t1260391\tMünchen|Monaco di Baviera\n"
                                  "P\tLeón de los Aldama\tMX\t11\t21.12908\t-101.67374\t1238962\tLeon\n"
                                  "P\tGaza\tPS\t\t31.50161\t34.46672\t410000\tGasa\n"
                                  "P\tHuancayo\tPE\t11\t-12.06513\t-75.20486\t376657\n"
                                  "P\tPuno\tPE\t\t-15.8422\t-70.0199\t116552\n"
                                  "P\tJunín\tAR\t01\t-34.58382\t-60.94332\t85007\n"
                                  "S\tMitte\tDE\t16\t52.52003\t13.40489\t81205\n"
                                  "P\tGuanajuato\tMX\t11\t21.01858\t-101.2591\t72237\n"
                                  "P\tCalifornia\tUS\tMD\t38.30041\t-76.50745\t11857\n"
                                  "P\tRoma\tAU\t04\t-26.56667\t148.78333\t6848\n"
                                  "P\tJunín\tPE\t11\t-11.15895\t-75.99304\t6000\n"
                                  "P\tDamji\tBT\t10\t27.8\t89.6\t1200\n";

// The first answer to each query: its name, its short address (unless null) and its latitude.
struct FirstAnswer {
    const char *query;
    const char *name;
    const char *shortAddress;
    double latitude;
};

void expectFirstAnswers(const Gazetteer &gazetteer, std::initializer_list<FirstAnswer> cases)
{
    for (const FirstAnswer &c : cases) {
        SCOPED_TRACE(c.query);
        const auto items = gazetteer.search(QString::fromUtf8(c.query));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, QString::fromUtf8(c.name));
        if (c.shortAddress) {
            EXPECT_EQ(items[0].shortAddress, QString::fromUtf8(c.shortAddress));
        }
        EXPECT_EQ(items[0].latitude, c.latitude);
    }
}

TEST(Gazetteer, OtherNamesFindPlacesButAPlacesOwnNameComesFirst)
{
    QString error;
    const auto gazetteer = Gazetteer::fromText(QByteArray(kNamesFixture), &error);
    ASSERT_TRUE(gazetteer) << error.toStdString();
    expectFirstAnswers(*gazetteer,
        {
            { "München", "Munich", "Bavaria, Germany", 48.13743 },
            { "MUNCHEN, Bavaria", "Munich", nullptr, 48.13743 },
            { "Monaco di Baviera", "Munich", nullptr, 48.13743 },
            { "Москва", "Moscow", "Russia", 55.75222 },
            { "moskva, Russia", "Moscow", nullptr, 55.75222 },
            { "Roma", "Rome", nullptr, 41.89193 }, // a city's exonym outranks a small town of that name
            { "Roma, Australia", "Roma", "Queensland, Australia", -26.56667 },
            // but a town's own name outranks another name of a city 25 times larger
            { "Puno", "Puno", "Peru", -15.8422 },
            { "Poona", "Pune", nullptr, 18.51957 },
            { "Berlin", "Berlin", nullptr, 52.52437 },
            { "Mitte", "Mitte", "Berlin, Germany", 52.52003 }, // sections are found by name
            { "Gasa", "Gasa", "Bhutan", 27.8 }, // a region's own name outweighs another name of a city
            { "Gasa, Palestine", "Gaza", nullptr, 31.50161 },
        });
}

TEST(Gazetteer, RegionGivesWayToAPlaceOfItsNameInsideIt)
{
    const auto gazetteer = Gazetteer::fromText(QByteArray(kNamesFixture));
    ASSERT_TRUE(gazetteer);
    expectFirstAnswers(*gazetteer,
        {
            // The region's largest town is León; the text names the city.
            { "Guanajuato", "Guanajuato", "Guanajuato, Mexico", 21.01858 },
            { "guanajuato, Mexico", "Guanajuato", "Guanajuato, Mexico", 21.01858 },
            // A town of the region's name elsewhere does not displace the region.
            { "California", "California", "United States", 34.05223 },
            { "California, USA", "California", "United States", 34.05223 },
            { "California, Maryland", "California", "Maryland, United States", 38.30041 },
            // The town takes the region's rank: a larger town of the name elsewhere does not win.
            { "Junín", "Junín", "Junín, Peru", -11.15895 },
            { "Junin, Argentina", "Junín", "Buenos Aires, Argentina", -34.58382 },
        });
}

TEST(Gazetteer, ReverseAnswersTheCityRatherThanItsSection)
{
    const auto gazetteer = Gazetteer::fromText(QByteArray(kNamesFixture));
    ASSERT_TRUE(gazetteer);
    // Mitte's own position: nearer to it than to Berlin's, yet Berlin is the answer.
    const auto item = gazetteer->nearest(52.52003, 13.40489);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, QStringLiteral("Berlin"));
    EXPECT_EQ(item->shortAddress, QStringLiteral("Berlin, Germany"));

    const auto onlySections = Gazetteer::fromText("#tesmora-gazetteer\t1\nC\tDE\tGermany\t\n"
                                                  "S\tMitte\tDE\t\t52.52003\t13.40489\t81205\n");
    ASSERT_TRUE(onlySections);
    EXPECT_FALSE(onlySections->nearest(52.5, 13.4));
    EXPECT_EQ(onlySections->search(QStringLiteral("Mitte")).size(), 1u);
}

// A position, and the item and city the reverse look-up must answer there.
struct ReverseCase {
    const char *what;
    double latitude, longitude;
    const char *name;
    const char *shortAddress;
    const char *city;
};

template <size_t N> void expectReverse(const Gazetteer &gazetteer, const ReverseCase (&cases)[N])
{
    for (const ReverseCase &c : cases) {
        SCOPED_TRACE(c.what);
        QString city;
        const auto item = gazetteer.nearest(c.latitude, c.longitude, &city);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, QString::fromUtf8(c.name));
        EXPECT_EQ(item->shortAddress, QString::fromUtf8(c.shortAddress));
        EXPECT_EQ(city, QString::fromUtf8(c.city));
    }
}

// Around large cities: suburbs whose points lie nearer to famous sights than the city's own
// point, a town across a state border, quarters (sections) of a city, one of them nearer to a
// neighbouring town, and a village far from any city.
const char *const kCitiesFixture = "#tesmora-gazetteer\t1\n"
                                   "C\tFR\tFrance\t\n"
                                   "C\tUS\tUnited States\t\n"
                                   "C\tAU\tAustralia\t\n"
                                   "C\tDE\tGermany\t\n"
                                   "C\tXX\tTestland\t\n"
                                   "R\tFR\t11\tÎle-de-France\n"
                                   "R\tUS\tNY\tNew York\n"
                                   "R\tUS\tNJ\tNew Jersey\n"
                                   "R\tAU\t02\tNew South Wales\n"
                                   "R\tDE\t16\tBerlin\n"
                                   "P\tNew York City\tUS\tNY\t40.71427\t-74.00597\t8175133\n"
                                   "P\tSydney\tAU\t02\t-33.86785\t151.20732\t4627345\n"
                                   "P\tBerlin\tDE\t16\t52.52437\t13.41053\t3426354\n"
                                   "P\tParis\tFR\t11\t48.85341\t2.3488\t2138551\n"
                                   "P\tGrossstadt\tXX\t\t50.0\t10.0\t1000000\n"
                                   "P\tVersailles\tFR\t11\t48.80359\t2.13424\t85416\n"
                                   "P\tNeuilly-sur-Seine\tFR\t11\t48.8846\t2.26965\t61300\n"
                                   "P\tSaint-Ouen\tFR\t11\t48.90654\t2.33339\t39353\n"
                                   "S\tMitte\tDE\t16\t52.52003\t13.40489\t81205\n"
                                   "P\tNachbarort\tXX\t\t50.0\t10.1\t20000\n"
                                   "P\tWeehawken\tUS\tNJ\t40.76955\t-74.02042\t14104\n"
                                   "S\tRandviertel\tXX\t\t50.0\t10.085\t5000\n"
                                   "S\tKirribilli\tAU\t02\t-33.84867\t151.2162\t3827\n"
                                   "S\tThe Rocks\tAU\t02\t-33.85923\t151.2081\t2054\n"
                                   "P\tThoiry\tFR\t11\t48.8667\t1.8\t1300\n";

TEST(Gazetteer, ReverseWeighsACitysSizeAgainstItsDistanceAndNamesQuartersWithTheirCity)
{
    QString error;
    const auto gazetteer = Gazetteer::fromText(QByteArray(kCitiesFixture), &error);
    ASSERT_TRUE(gazetteer) << error.toStdString();
    const ReverseCase cases[] = {
        // Nearer to a suburb's point than to the city's, yet inside the city.
        { "Eiffel Tower", 48.8584, 2.2945, "Paris", "Île-de-France, France", "Paris" },
        { "Arc de Triomphe", 48.8738, 2.2950, "Paris", "Île-de-France, France", "Paris" },
        { "Sacré-Cœur", 48.8867, 2.3431, "Paris", "Île-de-France, France", "Paris" },
        // A suburb is still itself around its own point, and a town out of the city's reach too.
        { "Neuilly town hall", 48.8848, 2.2687, "Neuilly-sur-Seine", "Île-de-France, France", "Neuilly-sur-Seine" },
        { "Palace of Versailles", 48.8049, 2.1204, "Versailles", "Île-de-France, France", "Versailles" },
        // 46 km from Paris, 6 km from a village: a city's lead ends with its reach.
        { "field west of Thoiry", 48.8667, 1.718, "Thoiry", "Île-de-France, France", "Thoiry" },
        // Across the state border from the nearest town's point.
        { "Empire State Building", 40.7484, -73.9857, "New York City", "New York, United States", "New York City" },
        { "Weehawken", 40.7700, -74.0190, "Weehawken", "New Jersey, United States", "Weehawken" },
        // A quarter is named with its city, at the quarter's point.
        { "Sydney Opera House", -33.8568, 151.2153, "The Rocks", "Sydney, New South Wales, Australia", "Sydney" },
        { "Kirribilli", -33.8480, 151.2190, "Kirribilli", "Sydney, New South Wales, Australia", "Sydney" },
        // In the city's centre the city alone; a region named like its city is said once.
        { "Sydney Town Hall", -33.8732, 151.2061, "Sydney", "New South Wales, Australia", "Sydney" },
        { "Berlin, Alexanderplatz", 52.5219, 13.4132, "Berlin", "Berlin, Germany", "Berlin" },
        { "Berlin, Gendarmenmarkt", 52.5136, 13.3927, "Mitte", "Berlin, Germany", "Berlin" },
        // The nearest quarter belongs to the neighbouring town: the city alone.
        { "edge of Grossstadt", 50.0, 10.075, "Grossstadt", "Testland", "Grossstadt" },
        { "Randviertel", 50.0, 10.084, "Randviertel", "Nachbarort, Testland", "Nachbarort" },
    };
    expectReverse(*gazetteer, cases);
    // A quarter answers at its own point.
    const auto rocks = gazetteer->nearest(-33.8568, 151.2153);
    ASSERT_TRUE(rocks);
    EXPECT_EQ(rocks->latitude, -33.85923);
    EXPECT_EQ(rocks->longitude, 151.2081);
}

// Districts that the list holds as places of their own, each naming its city by its number:
// Manhattan, and Far Rockaway beside Lawrence, a village of the next county.
TEST(Gazetteer, ReverseNamesADistrictWithItsCityAndKeepsItsGroundForTheCity)
{
    QString error;
    const auto gazetteer = Gazetteer::fromText("#tesmora-gazetteer\t1\n"
                                               "C\tUS\tUnited States\t\n"
                                               "R\tUS\tNY\tNew York\n"
                                               "P\tNew York City\tUS\tNY\t40.71427\t-74.00597\t8175133\n"
                                               "D\tManhattan\tUS\tNY\t40.78343\t-73.96625\t1487536\t0\tNew York\n"
                                               "D\tFar Rockaway\tUS\tNY\t40.60538\t-73.75513\t39189\t0\n"
                                               "P\tLawrence\tUS\tNY\t40.61566\t-73.72957\t6483\n",
        &error);
    ASSERT_TRUE(gazetteer) << error.toStdString();
    const ReverseCase cases[] = {
        { "Metropolitan Museum of Art", 40.7794, -73.9632, "Manhattan", "New York City, New York, United States",
            "New York City" },
        // Nearer Lawrence's point than the city's by far, yet on the district's own ground.
        { "Far Rockaway, east side", 40.6080, -73.7450, "Far Rockaway", "New York City, New York, United States",
            "New York City" },
        { "Lawrence", 40.6157, -73.7296, "Lawrence", "New York, United States", "Lawrence" },
        { "City Hall", 40.7128, -74.0060, "New York City", "New York, United States", "New York City" },
    };
    expectReverse(*gazetteer, cases);
    // Forward, a district is a place like any other, by its names too.
    const struct {
        const char *query;
        double latitude;
    } forward[] = { { "Manhattan", 40.78343 }, { "New York, New York", 40.71427 } };
    for (const auto &f : forward) {
        SCOPED_TRACE(f.query);
        const auto found = gazetteer->search(QString::fromUtf8(f.query));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].latitude, f.latitude);
    }
}

// Three states with straight borders at 77.05° W and 76.6° W, and an island of the middle one
// in the western one, which the western one holds as a hole. The capital outweighs Arlington a
// little west of the border; the eastern state's one town lies far from its western border.
TEST(Gazetteer, ReverseNamesOnlyPlacesOfTheStateWhoseBordersHoldThePosition)
{
    const QByteArray states = "#tesmora-gazetteer\t1\n"
                              "C\tUS\tUnited States\t\n"
                              "R\tUS\tVA\tVirginia\n"
                              "R\tUS\tDC\tCapital District\n"
                              "R\tUS\tMD\tMaryland\n"
                              "B\tUS\tVA\t385000,-775000 7000,0 0,4500 -7000,0\n"
                              "B\tUS\tDC\t385000,-770500 7000,0 0,4500 -7000,0\n"
                              "B\tUS\tDC\t386950,-773050 300,0 0,300 -300,0\n"
                              "B\tUS\tVA\t386950,-773050 300,0 0,300 -300,0\n"
                              "B\tUS\tMD\t385000,-766000 7000,0 0,16000 -7000,0\n"
                              "P\tCapital\tUS\tDC\t38.9\t-77.0\t600000\n"
                              "P\tArlington\tUS\tVA\t38.88\t-77.12\t200000\n"
                              "P\tFairfax\tUS\tVA\t38.71\t-77.25\t20000\n"
                              "P\tEaston\tUS\tMD\t38.77\t-75.2\t16000\n"
                              "S\tRiverside\tUS\tDC\t38.9\t-77.045\t3000\n";
    const ReverseCase cases[] = {
        // 1.3 km into Virginia: nearer the capital by weighed distance, but across the border.
        { "west of the border", 38.87, -77.065, "Arlington", "Virginia, United States", "Arlington" },
        // 0.5 km from the border, where its simplified course may be wrong: as if it were not there.
        { "by the border", 38.87, -77.056, "Capital", "Capital District, United States", "Capital" },
        { "east of the border", 38.87, -77.03, "Capital", "Capital District, United States", "Capital" },
        // The island is the capital's though Fairfax is 3.5 km away; around it Virginia is Fairfax's.
        { "on the island", 38.71, -77.29, "Capital", "Capital District, United States", "Capital" },
        { "beside the island", 38.71, -77.32, "Fairfax", "Virginia, United States", "Fairfax" },
        // A quarter across the border is not named with the town of this side.
        { "facing the riverside", 38.9, -77.062, "Arlington", "Virginia, United States", "Arlington" },
        { "riverside", 38.9, -77.04, "Riverside", "Capital, Capital District, United States", "Capital" },
        // 9 km into Maryland: the capital, 43 km away, is nearest; Easton, 110 km away, is out of
        // reach. The state itself is named, not the place across its border nor the country alone.
        { "in Maryland, far from its town", 38.87, -76.5, "Maryland", "United States", "" },
        { "by Maryland's town", 38.77, -75.25, "Easton", "Maryland, United States", "Easton" },
    };
    // The same with the country's own border round the states, as the shipped list holds both.
    const struct {
        const char *what;
        QByteArray text;
    } lists[] = {
        { "the states' borders alone", states },
        { "with the country's border", states + "B\tUS\t\t385000,-775000 7000,0 0,25000 -7000,0\n" },
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.what);
        QString error;
        const auto gazetteer = Gazetteer::fromText(list.text, &error);
        ASSERT_TRUE(gazetteer) << error.toStdString();
        expectReverse(*gazetteer, cases);
        QString country;
        const auto state = gazetteer->nearest(38.87, -76.5, nullptr, &country);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->latitude, 38.87);
        EXPECT_EQ(state->longitude, -76.5);
        EXPECT_EQ(country, QStringLiteral("US"));
    }
}

// Three countries side by side, split at 11° and 12° E. A large city stands just east of the
// first border and a village far west of it; an Alphaland town lies, by the list, deep in
// Betaland (as on disputed ground); Cetaland has no place at all.
TEST(Gazetteer, ReverseNamesOnlyPlacesOfTheCountryWhoseBordersHoldThePosition)
{
    QString error;
    const auto gazetteer = Gazetteer::fromText("#tesmora-gazetteer\t1\n"
                                               "C\tAA\tAlphaland\t\n"
                                               "C\tBB\tBetaland\t\n"
                                               "C\tCC\tCetaland\t\n"
                                               "B\tAA\t\t500000,100000 10000,0 0,10000 -10000,0\n"
                                               "B\tBB\t\t500000,110000 10000,0 0,10000 -10000,0\n"
                                               "B\tCC\t\t500000,120000 10000,0 0,5000 -10000,0\n"
                                               "P\tGrossburg\tBB\t\t50.5\t11.02\t1000000\n"
                                               "P\tEnklave\tAA\t\t50.2\t11.5\t5000\n"
                                               "P\tOstdorf\tBB\t\t50.2\t11.56\t2000\n"
                                               "P\tKleindorf\tAA\t\t50.5\t10.7\t1200\n",
        &error);
    ASSERT_TRUE(gazetteer) << error.toStdString();
    const ReverseCase cases[] = {
        // 1.4 km into Alphaland, 3 km from the city's point: the village 20 km away.
        { "west of the border", 50.5, 10.98, "Kleindorf", "Alphaland", "Kleindorf" },
        { "east of the border", 50.5, 11.05, "Grossburg", "Betaland", "Grossburg" },
        // 0.3 km from the border, where its simplified course may be wrong: either side's places.
        { "by the border", 50.5, 10.996, "Grossburg", "Betaland", "Grossburg" },
        // Around its own point a place is named whatever the borders say; farther out, not.
        { "by the town across the border", 50.2, 11.505, "Enklave", "Alphaland", "Enklave" },
        { "out of the town's reach", 50.2, 11.53, "Ostdorf", "Betaland", "Ostdorf" },
    };
    expectReverse(*gazetteer, cases);

    // No place of Cetaland in reach: the country itself, where the position is.
    QString city, country;
    const auto empty = gazetteer->nearest(50.5, 12.3, &city, &country);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, QStringLiteral("Cetaland"));
    EXPECT_FALSE(empty->shortAddress);
    EXPECT_EQ(empty->latitude, 50.5);
    EXPECT_EQ(empty->longitude, 12.3);
    EXPECT_TRUE(city.isEmpty());
    EXPECT_EQ(country, QStringLiteral("CC"));
}

TEST(Gazetteer, ReverseFindsTheNearestPlaceAcrossTheAntimeridian)
{
    const Gazetteer gazetteer = fixture();
    const struct {
        double latitude;
        double longitude;
        const char *name;
        const char *shortAddress;
    } cases[] = {
        { 48.8566, 2.3522, "Paris", "Île-de-France, France" },
        { -18.0, -179.9, "Suva", "Fiji" }, // east of the meridian, nearest place west of it
        { 65.0, -179.0, "Anadyr", "Chukotka, Russia" },
        { -44.0, 179.0, "Waitangi", "New Zealand" },
        { 90.0, 0.0, "Anadyr", "Chukotka, Russia" },
        { 33.7, -95.5, "Paris", "Texas, United States" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = gazetteer.nearest(c.latitude, c.longitude);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, QString::fromUtf8(c.name));
        EXPECT_EQ(item->shortAddress, QString::fromUtf8(c.shortAddress));
    }
    EXPECT_FALSE(gazetteer.nearest(std::nan(""), 0));
}

TEST(Gazetteer, SpatialIndexAgreesWithALinearScan)
{
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    QByteArray text = "#tesmora-gazetteer\t1\nC\tXX\tTestland\t\n";
    struct Point {
        std::array<double, 3> at;
        std::uint32_t population;
    };
    std::vector<Point> places;
    const auto unit = [](double lat, double lon) {
        const double phi = lat * std::numbers::pi / 180, lambda = lon * std::numbers::pi / 180;
        return std::array<double, 3> { std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi) };
    };
    for (int i = 0; i < 3000; ++i) {
        // Clustered and spread places alike: half of them in one small area; every 50th a city, whose
        // reach the search has to allow for.
        const double lat = i % 2 ? latitude(random) : 45 + latitude(random) / 90;
        const double lon = i % 2 ? longitude(random) : 7 + longitude(random) / 180;
        const QString latText = QString::number(lat, 'f', 5), lonText = QString::number(lon, 'f', 5);
        const std::uint32_t population = i % 50 == 0 ? 5000000 - 1000 * std::uint32_t(i) : 5000 - std::uint32_t(i);
        places.push_back({ unit(latText.toDouble(), lonText.toDouble()), population });
        text += QStringLiteral("P\tP%1\tXX\t\t%2\t%3\t%4\n").arg(i).arg(latText, lonText).arg(population).toUtf8();
    }
    QString error;
    const auto gazetteer = Gazetteer::fromText(text, &error);
    ASSERT_TRUE(gazetteer) << error.toStdString();
    const auto weighed = [](const std::array<double, 3> &a, const Point &p) {
        const double dx = a[0] - p.at[0], dy = a[1] - p.at[1], dz = a[2] - p.at[2];
        return Gazetteer::weighedDistance(std::sqrt(dx * dx + dy * dy + dz * dz), Gazetteer::weight(p.population));
    };
    for (int q = 0; q < 500; ++q) {
        const double lat = q % 2 ? latitude(random) : 45 + latitude(random) / 90;
        const double lon = q % 2 ? longitude(random) : 7 + longitude(random) / 180;
        const std::array<double, 3> at = unit(lat, lon);
        double best = 1e9;
        for (const Point &p : places)
            best = std::min(best, weighed(at, p));
        QString city;
        const auto item = gazetteer->nearest(lat, lon, &city);
        ASSERT_TRUE(item);
        ASSERT_EQ(city, item->name);
        EXPECT_NEAR(weighed(at, places[size_t(item->name->mid(1).toInt())]), best, 1e-12) << lat << ", " << lon;
    }
}

TEST(Gazetteer, DamagedDataIsRefused)
{
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        { "nothing", QByteArray() },
        { "not compressed", QByteArray("#tesmora-gazetteer\t1\n") },
        { "cut short", qCompress(QByteArray(kFixture)).left(40) },
        { "other version", qCompress(QByteArray("#tesmora-gazetteer\t2\n")) },
        { "bad position", qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nP\tX\tFR\t\t95\t2\t10\n")) },
        { "unknown country", qCompress(QByteArray("#tesmora-gazetteer\t1\nP\tX\tFR\t\t45\t2\t10\n")) },
        { "missing field", qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nP\tX\tFR\t\t45\t2\n")) },
        { "extra field",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nS\tX\tFR\t\t45\t2\t10\tY\tZ\n")) },
        { "unknown record", qCompress(QByteArray("#tesmora-gazetteer\t1\nZ\tFR\n")) },
        { "district without its city",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nP\tA\tFR\t\t45\t2\t90\n"
                                 "D\tB\tFR\t\t45\t2\t10\n")) },
        { "district of a later place",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nD\tB\tFR\t\t45\t2\t10\t1\n"
                                 "P\tA\tFR\t\t45\t2\t9\n")) },
        { "district of itself",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nD\tB\tFR\t\t45\t2\t10\t0\n")) },
        { "district of a section",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nS\tA\tFR\t\t45\t2\t90\n"
                                 "D\tB\tFR\t\t45\t2\t10\t0\n")) },
        { "district of no number",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nP\tA\tFR\t\t45\t2\t90\n"
                                 "D\tB\tFR\t\t45\t2\t10\t-1\n")) },
        { "border of an unknown country", qCompress(QByteArray("#tesmora-gazetteer\t1\nB\tFR\t\t0,0 1,0 0,1\n")) },
        { "country border with a bad point",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nB\tFR\t\t0,0 1,0 0;1\n")) },
        { "border of an unknown region",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nB\tFR\t11\t0,0 1,0 0,1\n")) },
        { "border of two points",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nR\tFR\t11\tX\nB\tFR\t11\t0,0 1,0\n")) },
        { "border off the globe",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nR\tFR\t11\tX\n"
                                 "B\tFR\t11\t899999,0 1,0 1,1\n")) },
        { "border with a bad point",
            qCompress(QByteArray("#tesmora-gazetteer\t1\nC\tFR\tFrance\t\nR\tFR\t11\tX\nB\tFR\t11\t0,0 1,0 0,1 \n")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(Gazetteer::fromCompressed(c.data, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(Gazetteer::fromCompressed(qCompress(QByteArray(kFixture))));
}

// Positions on both sides of real borders of different kinds, each at least a kilometre from the
// border, where the larger or nearer town across it used to be named; and places kept at their
// own point where the borders give their ground to another country.
TEST(GazetteerGeocoder, ShippedListNamesPlacesOnTheirSideOfRealBorders)
{
    const auto gazetteer = Gazetteer::fromCompressed(GazetteerGeocoder::builtInData());
    ASSERT_TRUE(gazetteer);
    const struct {
        const char *what;
        double latitude, longitude;
        const char *city;
        const char *country;
    } cases[] = {
        // A river: the Rhine between Strasbourg and Kehl.
        { "Port du Rhin, Strasbourg", 48.576, 7.787, "Strasbourg", "FR" },
        { "Kehl", 48.565, 7.825, "Kehl", "DE" },
        // Twin cities: El Paso and Ciudad Juárez on the Rio Grande, Detroit and Windsor.
        { "El Paso, Sunset Heights", 31.765, -106.47, "El Paso", "US" },
        { "Ciudad Juárez, by the river", 31.742, -106.487, "Juárez", "MX" },
        { "Detroit, downtown", 42.3314, -83.0458, "Detroit", "US" },
        { "Windsor, west of downtown", 42.308, -83.042, "Windsor", "CA" },
        // Enclaves too small for the borders: the Belgian village's point lies across their
        // simplified course, and it is still named there.
        { "Baarle-Hertog", 51.40504, 4.89226, "Baarle-Hertog", "BE" },
        { "Baarle-Nassau", 51.4475, 4.92917, "Baarle-Nassau", "NL" },
        // A coast and a land border: Ceuta and Morocco west of it.
        { "Ceuta", 35.889, -5.34, "Ceuta", "ES" },
        { "Morocco west of Ceuta", 35.9, -5.4, "Fnidek", "MA" },
        // Disputed ground: a place filed under another country than the borders give its ground to.
        { "Laayoune", 27.1418, -13.18797, "Laayoune", "EH" },
        { "Laayoune, 4 km out", 27.125, -13.155, "Laayoune", "EH" },
        { "Ariel", 32.1065, 35.18449, "Ariel", "IL" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString city, country;
        const auto item = gazetteer->nearest(c.latitude, c.longitude, &city, &country);
        ASSERT_TRUE(item);
        EXPECT_EQ(city.toStdString(), c.city);
        EXPECT_EQ(country.toStdString(), c.country);
    }
}

// The Ottawa River between Ontario and Quebec: Gatineau's ground within a few kilometres of
// Ottawa's centre, once all named after the larger city, and the Ontario shore across from Quebec
// towns; and a province where none of its towns is in reach.
TEST(GazetteerGeocoder, ShippedListNamesPlacesOfTheProvinceWhoseBordersHoldThePosition)
{
    const auto gazetteer = Gazetteer::fromCompressed(GazetteerGeocoder::builtInData());
    ASSERT_TRUE(gazetteer);
    const struct {
        const char *what;
        double latitude, longitude;
        const char *name, *address;
    } cases[] = {
        { "Aylmer, on Lac Deschênes", 45.397, -75.845, "le Plateau", "Quebec, Canada" },
        { "Gatineau, north-west", 45.48, -75.85, "Gatineau", "Quebec, Canada" },
        { "Gatineau, east", 45.50, -75.55, "Gatineau", "Quebec, Canada" },
        { "Britannia, across the lake from Aylmer", 45.365, -75.79, "Ottawa", "Ontario, Canada" },
        { "The Ontario shore across from Masson-Angers", 45.522, -75.385, "Clarence-Rockland", "Ontario, Canada" },
        // Lloydminster's one point lies in Alberta, and no Saskatchewan town reaches its east side:
        // the province is named, not the town across its border.
        { "Lloydminster, 2 km into Saskatchewan", 53.28, -109.97, "Saskatchewan", "Canada" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = gazetteer->nearest(c.latitude, c.longitude);
        ASSERT_TRUE(item && item->name && item->shortAddress);
        EXPECT_EQ(item->name->toStdString(), c.name);
        EXPECT_EQ(item->shortAddress->toStdString(), c.address);
    }
}

TEST(GazetteerGeocoder, UnreadableListIsAnErrorAndEmptyTextsAreRefused)
{
    int reads = 0;
    GazetteerGeocoder broken([&reads] {
        ++reads;
        return QByteArray("garbage");
    });
    testing::internal::CaptureStdout();
    const auto forward = broken.geocode(QStringLiteral("Paris"));
    const auto reverse = broken.reverseGeocode(48.8, 2.3);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(forward && reverse);
    EXPECT_TRUE(forward->error);
    EXPECT_TRUE(reverse->error);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(log.rfind("gazetteer could not read its place list: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    GazetteerGeocoder small([] { return qCompress(QByteArray(kFixture)); });
    EXPECT_FALSE(small.geocode(QStringLiteral(" ,.; ")));
    EXPECT_FALSE(small.reverseGeocode(std::nan(""), 2));
    const auto nothing = small.geocode(QStringLiteral("Atlantis"));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->error);
    EXPECT_TRUE(nothing->items.empty());
}

TEST(GazetteerGeocoder, ShippedListFindsParisZurichAndSydney)
{
    GazetteerGeocoder geocoder;
    // Read off the GUI thread, as the application does.
    ASSERT_TRUE(QtConcurrent::run([&geocoder] { return geocoder.load(); }).result());

    const auto paris = geocoder.geocode(QStringLiteral("Paris, France"));
    ASSERT_TRUE(paris && !paris->error && !paris->items.empty());
    EXPECT_NEAR(paris->items[0].latitude, 48.86, 0.05);
    EXPECT_NEAR(paris->items[0].longitude, 2.35, 0.05);
    EXPECT_EQ(paris->items[0].shortAddress, QStringLiteral("Île-de-France, France"));

    const auto zurich = geocoder.geocode(QStringLiteral("Zurich"));
    ASSERT_TRUE(zurich && !zurich->items.empty());
    EXPECT_EQ(zurich->items[0].name, QStringLiteral("Zürich"));
    EXPECT_EQ(zurich->items[0].shortAddress, QStringLiteral("Zurich, Switzerland"));

    const auto texas = geocoder.geocode(QStringLiteral("Paris, Texas"));
    ASSERT_TRUE(texas && !texas->items.empty());
    EXPECT_NEAR(texas->items[0].latitude, 33.66, 0.05);

    const auto sydney = geocoder.reverseGeocode(-33.87, 151.21);
    ASSERT_TRUE(sydney && !sydney->items.empty());
    EXPECT_EQ(sydney->items[0].name, QStringLiteral("Sydney"));
    EXPECT_EQ(sydney->items[0].shortAddress, QStringLiteral("New South Wales, Australia"));

    const auto unknown = geocoder.geocode(QStringLiteral("Qwxzvbnm Plugh"));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->error);
    EXPECT_TRUE(unknown->items.empty());
}

TEST(GazetteerGeocoder, ShippedListKnowsOtherNamesAndCitiesNamedLikeTheirRegion)
{
    GazetteerGeocoder geocoder;
    ASSERT_TRUE(geocoder.load());
    const struct {
        const char *query;
        double latitude, longitude;
    } cases[] = {
        { "Wien", 48.21, 16.37 },
        { "München, Germany", 48.14, 11.58 },
        { "Москва", 55.76, 37.62 },
        { "Bombay", 19.08, 72.88 },
        { "東京", 35.69, 139.69 },
        { "Guanajuato", 21.02, -101.26 },
        { "Québec", 46.81, -71.21 },
        { "Puno", -15.84, -70.02 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const auto found = geocoder.geocode(QString::fromUtf8(c.query));
        ASSERT_TRUE(found && !found->items.empty());
        EXPECT_LT(kilometres(found->items[0].latitude, found->items[0].longitude, c.latitude, c.longitude), 25);
    }
    const auto berlin = geocoder.reverseGeocode(52.52, 13.405);
    ASSERT_TRUE(berlin && !berlin->items.empty());
    EXPECT_EQ(berlin->items[0].name, QStringLiteral("Berlin"));
}

TEST(GazetteerGeocoder, ShippedListNeverNamesAWrongRegion)
{
    // The region codes of Vietnam's places and of its region names come from different
    // snapshots; joined, Hanoi was placed in Quang Tri. The older snapshot of the places also
    // filed towns under a neighbouring region's code, which the later one mends.
    GazetteerGeocoder geocoder;
    ASSERT_TRUE(QtConcurrent::run([&geocoder] { return geocoder.load(); }).result());
    const struct {
        double latitude, longitude;
        const char *name, *address;
    } cases[] = {
        { 21.03, 105.84, "Hanoi", "Vietnam" },
        { 10.82, 106.63, "Ho Chi Minh City", "Vietnam" },
        { 19.95232, -102.30781, "Jacona de Plancarte", "Michoacán, Mexico" },
        { 19.35638, -99.65724, "San Pablo Autopan", "México, Mexico" },
        { 45.47558, -75.48401, "Fallingbrook", "Ontario, Canada" },
        { 36.76, 2.85, "Zeralda", "Algiers, Algeria" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = geocoder.reverseGeocode(c.latitude, c.longitude);
        ASSERT_TRUE(found && !found->items.empty());
        EXPECT_EQ(found->items[0].name.value_or(QString()).toStdString(), c.name);
        EXPECT_EQ(found->items[0].shortAddress.value_or(QString()).toStdString(), c.address);
    }
}

// The sights of bench/data/gazetteer-sights.tsv, with the city and country a person would name.
TEST(GazetteerGeocoder, ShippedListNamesTheCityOfFamousSights)
{
    // Sights at a city's edge right by a neighbour's point, and on the Strip, which lies in an
    // unincorporated town that GeoNames lists beside Las Vegas: the list holds no boundaries of
    // cities to tell these.
    const QSet<QString> knownMisses = {
        QStringLiteral("Parc des Princes"),
        QStringLiteral("Belém Tower"),
        QStringLiteral("Bellagio Fountains"),
    };
    QFile table(QStringLiteral(TESMORA_BENCH_DATA_DIR "/gazetteer-sights.tsv"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const auto gazetteer = Gazetteer::fromCompressed(GazetteerGeocoder::builtInData());
    ASSERT_TRUE(gazetteer);
    QSet<QString> checked;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (line.startsWith('#') || f.size() < 6 || knownMisses.contains(f[0]))
            continue;
        SCOPED_TRACE(f[0].toStdString());
        QString city;
        const auto item = gazetteer->nearest(f[1].toDouble(), f[2].toDouble(), &city);
        ASSERT_TRUE(item && item->shortAddress);
        EXPECT_TRUE(f[3].split(QLatin1Char('|')).contains(city)) << city.toStdString();
        EXPECT_TRUE(item->shortAddress->endsWith(QLatin1String(", ") + f[4]) || item->shortAddress == f[4])
            << item->shortAddress->toStdString();
        checked.insert(f[0]);
    }
    // Those that named a suburb, a town across a state border, a quarter without its city, or a
    // district as a town of its own.
    for (const char *sight : { "Eiffel Tower", "Arc de Triomphe", "Sacré-Cœur", "Empire State Building",
             "Hollywood Sign", "Atomium", "Sydney Opera House", "Sydney Harbour Bridge", "The Little Mermaid",
             "Table Mountain", "Metropolitan Museum of Art", "Wembley Stadium", "Santiago Bernabéu Stadium",
             "Stanley Park", "Basilica of Our Lady of Guadalupe", "The Pentagon" })
        EXPECT_TRUE(checked.contains(QString::fromUtf8(sight))) << sight;

    GazetteerGeocoder geocoder;
    const auto opera = geocoder.reverseGeocode(-33.8568, 151.2153);
    ASSERT_TRUE(opera && opera->items.size() == 1);
    EXPECT_EQ(opera->items[0].name, QStringLiteral("The Rocks"));
    EXPECT_EQ(opera->items[0].shortAddress, QStringLiteral("Sydney, New South Wales, Australia"));
}
