// The coordinate arithmetic: the China boxes, WGS-84 to GCJ-02 and the
// great-circle distance against geo_ref.py, written again from the same
// formulas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mdm/geo/geo.h"
#include "support/process.h"

namespace {

// One line of numbers from the reference per request line.
std::vector<std::vector<double>> Reference(const std::string& requests) {
  // All requests go through one run of the script, and row i of the result answers request i. A
  // failed run is only recorded here, since a gtest ASSERT needs a function returning void, so
  // callers must check the row count before they index.
  const auto r = orv::test::RunCommand("python3 " ORV_TEST_DATA_DIR "/geo_ref.py", requests);
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::vector<double>> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<double> v;
    for (std::string w; words >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
    // A blank line still adds an empty row, which keeps later rows at their request's index.
    out.push_back(v);
  }
  return out;
}

TEST(Coordinates, ChinaBoxesIncludeTheirEdges) {
  struct Case {
    double lat, lon;
    int out;
  } cases[] = {
      {30.246414, 72.921871, 0},   // first box, lower corner
      {41.858652, 80.480465, 0},   // first box, upper corner (also the second's edge)
      {48.302685, 134.269527, 0},  // last box, upper corner
      {30.246413, 72.921871, 1},   // just below the first box, in no other
      {42.768522, 134.269527, 1},  // just below the last box
      {39.9, 116.4, 0},
      {51.5, -0.12, 1},
      {0.0, 0.0, 1},
  };
  for (const Case& c : cases) {
    // Six decimals are enough to tell 30.246413 from 30.246414, the pair that differs only at the
    // edge.
    SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon));
    EXPECT_EQ(MDM_OutOfChina(c.lat, c.lon), c.out);
  }
  // A point outside the boxes passes through with no arithmetic, so exact equality is right.
  // Starting from zero shows that both outputs were written.
  double lat = 0, lon = 0;
  transform(51.5, -0.12, &lat, &lon);
  EXPECT_EQ(lat, 51.5);
  EXPECT_EQ(lon, -0.12);
}

// The requests are laid out as 20 transforms, 20 haversines and 4 single terms, and the answers
// are read back at the same offsets: rows 0 to 19, 20 to 39 and 40 to 43. A request added in one
// place shifts all the rows after it.
TEST(Coordinates, TwentySpotValuesOfEachAgreeWithTheReference) {
  const std::vector<std::pair<double, double>> points = {
      {39.9, 116.4},     {31.2304, 121.4737}, {22.5431, 114.0579}, {30.5728, 104.0668}, {43.8256, 87.6168},
      {29.65, 91.1},     {36.0611, 103.8343}, {45.75, 126.65},     {18.25, 109.5},      {35.0, 105.0},
      {35.5, 104.5},     {34.9, 107.9},       {27.111294, 87.70117}, {41.0, 74.0},      {25.0, 102.7},
      {3.5, 109.0},      {53.4, 122.0},       {48.0, 131.0},       {37.5, 107.9},       {52.0, 13.4}};
  std::string requests;
  for (const auto& [lat, lon] : points) requests += "transform " + std::to_string(lat) + " " + std::to_string(lon) + "\n";
  std::vector<std::array<double, 4>> pairs;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& a = points[i];
    // 7 and 20 share no factor, so each point is the second of exactly one pair: i = 0 takes point
    // 3, i = 1 takes point 10. No i maps to itself, so the zero distance needs its own pair below.
    const auto& b = points[(i * 7 + 3) % points.size()];
    pairs.push_back({a.first, a.second, b.first + 0.01 * i, b.second});
  }
  pairs[0] = {39.9, 116.4, 39.9, 116.4};  // no distance
  for (const auto& p : pairs) {
    char line[160];
    // Seventeen significant digits bring a double back unchanged, so both sides start from the
    // same values even after the 0.01 * i shift.
    std::snprintf(line, sizeof line, "haversine %.17g %.17g %.17g %.17g\n", p[0], p[1], p[2], p[3]);
    requests += line;
  }
  requests += "lat 2.9 1.0\nlon 2.9 1.0\nlat -2.9 -1.5\nlon -0.5 2.0\n";
  const auto ref = Reference(requests);
  ASSERT_EQ(ref.size(), points.size() + pairs.size() + 4);
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE("transform " + std::to_string(i));
    // The texts the reference read: the same decimals as the inputs.
    const double lat = std::strtod(std::to_string(points[i].first).c_str(), nullptr);
    const double lon = std::strtod(std::to_string(points[i].second).c_str(), nullptr);
    double outLat = 0, outLon = 0;
    transform(lat, lon, &outLat, &outLon);
    // 1e-9 of a degree is about a tenth of a millimetre on the ground.
    EXPECT_NEAR(outLat, ref[i][0], 1e-9);
    EXPECT_NEAR(outLon, ref[i][1], 1e-9);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE("haversine " + std::to_string(i));
    const auto& p = pairs[i];
    EXPECT_NEAR(haversine_km(p[0], p[1], p[2], p[3]), ref[points.size() + i][0], 1e-9);
  }
  const size_t k = points.size() + pairs.size();
  // The last check of this test adds the root of 2.9 in place of the root of 2, which moves the
  // reference by 0.2 * (1.703 - 1.414), about 0.058, far beyond the 0.001 it asks for.
  EXPECT_NEAR(transformLat(2.9, 1.0), ref[k][0], 1e-9);
  EXPECT_NEAR(transformLon(2.9, 1.0), ref[k + 1][0], 1e-9);
  EXPECT_NEAR(transformLat(-2.9, -1.5), ref[k + 2][0], 1e-9);
  EXPECT_NEAR(transformLon(-0.5, 2.0), ref[k + 3][0], 1e-9);
  // The root is of the whole part: for x = 2.9 the term is 0.2 * sqrt(2).
  EXPECT_GT(std::fabs(transformLat(2.9, 1.0) - (ref[k][0] - 0.2 * std::sqrt(2.0) + 0.2 * std::sqrt(2.9))), 1e-3);
}

TEST(Coordinates, ConvertedTextsHaveSixDecimalsAndNullsDoNothing) {
  char lat[32] = "unchanged";
  char lon[32] = "unchanged";
  MDM_WSGtoGCJ(nullptr, "116.4", lat, lon);
  // Here the longitude buffer is valid and must still stay untouched: one null argument stops both
  // writes.
  MDM_WSGtoGCJ("39.9", "116.4", nullptr, lon);
  EXPECT_STREQ(lat, "unchanged");
  EXPECT_STREQ(lon, "unchanged");
  const auto ref = Reference("transform 39.9 116.4\ntransform 51.5 -0.12\n");
  ASSERT_EQ(ref.size(), 2u);
  char want[32];
  MDM_WSGtoGCJ("39.9", "116.4", lat, lon);
  std::snprintf(want, sizeof want, "%.6f", ref[0][0]);
  EXPECT_STREQ(lat, want);
  std::snprintf(want, sizeof want, "%.6f", ref[0][1]);
  EXPECT_STREQ(lon, want);
  // Outside the boxes the values stay the same but the text is still rewritten, so 51.5 gains its
  // zeros.
  MDM_WSGtoGCJ("51.5", "-0.12", lat, lon);
  EXPECT_STREQ(lat, "51.500000");
  EXPECT_STREQ(lon, "-0.120000");
}

}  // namespace
