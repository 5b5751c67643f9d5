// The random broken cloud layer of a run: clouds made of spherical blobs,
// placed in a layer over a disc around the observer until the covered
// fraction of a dense grid of vertical columns reaches the target cover, and
// the cloud opacity that the layer gives along any line of sight.
#pragma once

#include <cstdint>

namespace pelvor {

// Settings of one cloud field; a plain value record, copied into the field.
struct CloudParameters {
    double cover;         // target cloud cover, fraction
    double fieldRadius;   // radius R of the field around the observer, km
    double volumeMin;     // smallest cloud volume, km^3
    double volumeMax;     // largest cloud volume, km^3
    double baseAltitude;  // base of the cloud layer, km
    double topAltitude;   // top of the cloud layer, km
    std::int32_t seed;    // seed of the random engine, not negative
    double density;       // factor on every reported opacity; no part in the generation
};

class CloudField;

}  // namespace pelvor
