// Transfer of the four tabulated data sets from the configuration into the
// light-source set, where the calculation reads them.
#pragma once

#include "toolkit/report.h"

#include <cstdint>
#include <cstdio>

namespace pelvor {

struct Configuration;
struct LightSourceSet;

// Kinds of data set.
inline constexpr std::int32_t dataSetAsymmetry = 0;         // aerosol asymmetry parameter
inline constexpr std::int32_t dataSetAlbedo = 1;            // aerosol single-scattering albedo
inline constexpr std::int32_t dataSetCloudReflectance = 2;  // reflectance of the cloud base
inline constexpr std::int32_t dataSetMasking = 4;           // obstacle horizon by azimuth

// Copies the configuration's table of the given kind into `set.data`; the copy
// owns its own values. Any other kind is reported (code -3, console and log)
// and returns -3 without copying.
Status readMandatoryFile(const Configuration& configuration, LightSourceSet& set, FILE* log,
                         std::int32_t kind);

}  // namespace pelvor
