// The China test, WGS-84 to GCJ-02 and the great-circle distance. The
// arithmetic follows the fences' datum to the last digit: the square-root
// terms take the truncated integer of x, and each 2/3 is (s + s) / 3.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mdm/geo/geo.h"

// Shifts WGS-84 positions to GCJ-02 inside China and measures distances on a sphere. The text
// entry parses its strings and hands them to transform, which asks the box table first and returns
// a point outside it unchanged. Inside, two polynomial-and-sine sums give raw offsets that the
// ellipsoid's radii turn into degrees. The table's rows are longitude strips, each starting where
// the one before ends, so a new row must keep them joined or points in the gap stay unshifted.
const double dChinaLoc[20][4] = {
    {30.246414, 41.858652, 72.921871, 80.480465},   {29.942243, 45.419018, 80.480465, 82.062496},
    {28.278584, 47.358673, 82.062496, 85.503904},   {27.735403, 49.133805, 85.503904, 87.70117},
    {27.111294, 49.248684, 87.70117, 89.019529},    {27.813167, 48.205151, 89.019529, 91.041014},
    {26.954718, 45.192361, 91.041014, 93.677732},   {27.033033, 44.944066, 93.677732, 95.171873},
    {28.201154, 44.129657, 95.171873, 96.13867},    {27.890876, 43.431648, 96.13867, 97.54492},
    {21.180144, 42.918889, 97.54492, 101.85156},    {21.589341, 42.596229, 101.85156, 107.828123},
    {3.454936, 42.466695, 107.828123, 111.945308},  {7.304353, 45.171711, 111.945308, 115.636715},
    {11.98201, 49.913504, 115.636715, 119.15234},   {21.23477, 53.4008, 119.15234, 124.249996},
    {39.729722, 53.60989, 124.249996, 126.007808},  {41.068309, 52.767324, 126.007808, 128.117183},
    {41.464685, 49.686586, 128.117183, 130.578121}, {42.768523, 48.302685, 130.578121, 134.269527},
};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kA = 6378245.0;
constexpr double kEe = 0.006693421622965943;
// The product kA * (1 - kEe), written out; change it together with those two.
constexpr double kAOneMinusEe = 6335552.717000426;

double TwoThirds(double s) { return (s + s) / 3.0; }

// The square root of |x truncated toward zero|.
double RootOfWhole(double x) { return std::sqrt(static_cast<double>(std::llabs(static_cast<long long>(x)))); }

}  // namespace

// A NaN fails every comparison and so counts as outside.
int MDM_OutOfChina(double latitude, double longitude) {
  for (const auto& box : dChinaLoc) {
    if (box[0] <= latitude && latitude <= box[1] && box[2] <= longitude && longitude <= box[3]) return 0;
  }
  return 1;
}

// Takes degrees relative to longitude 105 and latitude 35. The result is not yet in degrees;
// transform scales it. At x = 0, y = 0 the sines vanish and -100 remains.
double transformLat(double x, double y) {
  double ret = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * RootOfWhole(x);
  ret += TwoThirds(20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi));
  ret += TwoThirds(20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi));
  ret += TwoThirds(160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0));
  return ret;
}

double transformLon(double x, double y) {
  double ret = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * RootOfWhole(x);
  ret += TwoThirds(20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi));
  ret += TwoThirds(20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi));
  ret += TwoThirds(150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi));
  return ret;
}

void transform(double latitude, double longitude, double* outLatitude, double* outLongitude) {
  if (outLatitude == nullptr || outLongitude == nullptr) return;
  if (MDM_OutOfChina(latitude, longitude) != 0) {
    *outLatitude = latitude;
    *outLongitude = longitude;
    return;
  }
  double dLat = transformLat(longitude - 105.0, latitude - 35.0);
  double dLon = transformLon(longitude - 105.0, latitude - 35.0);
  const double radLat = latitude / 180.0 * kPi;
  const double magic = std::sin(radLat);
  const double m = 1 - kEe * magic * magic;
  const double s = std::sqrt(m);
  dLat = (dLat * 180.0) / ((kAOneMinusEe / (m * s)) * kPi);
  // A degree of longitude shrinks with the cosine of the latitude, hence the extra factor here.
  dLon = (dLon * 180.0) / (kA / s * std::cos(radLat) * kPi);
  *outLatitude = latitude + dLat;
  *outLongitude = longitude + dLon;
}

// One degree along a meridian gives about 111.125 km. Longitudes may lie either side of 180, since
// the squared sine treats differences of 359 and 1 alike.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double r = 0.017453292519943295;
  const double dLat = (lat2 - lat1) * r;
  const double dLon = (lon2 - lon1) * r;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * r) * std::cos(lat2 * r) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * 6367.0;
}

void MDM_WSGtoGCJ(const char* latitude, const char* longitude, char* latitudeOut, char* longitudeOut) {
  if (latitude == nullptr || longitude == nullptr || latitudeOut == nullptr || longitudeOut == nullptr) return;
  double lat = 0;
  double lon = 0;
  // Both inputs are parsed before an output is written. Text without a number reads as 0.
  transform(std::strtod(latitude, nullptr), std::strtod(longitude, nullptr), &lat, &lon);
  std::snprintf(latitudeOut, 32, "%.6f", lat);
  std::snprintf(longitudeOut, 32, "%.6f", lon);
}
