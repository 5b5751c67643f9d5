// Every setting of one run: names, atmosphere, cloud layer, spectral band and
// step, perception mode, emission pattern, sampling densities, the observer,
// six tabulated curves and the light sources, with their defaults and the
// reader of the configuration document "Pelvor_v6.cfg".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/city_record.h"
#include "toolkit/function1d.h"
#include "toolkit/markup.h"
#include "toolkit/platform.h"
#include "toolkit/report.h"

namespace pelvor {

// The observer's place; z is read and kept, and no step uses it.
struct ObserverPosition {
    double x = 0.0;  // longitude, degrees
    double y = 0.0;  // latitude, degrees
    double z = 0.0;  // altitude
};

// The settings of a run. The constructor gives every field its default and
// builds the six built-in tables; the reader then overwrites what the document
// names. The record is owned by the run driver and never copied as a whole.
struct Configuration {
    std::string projectName;
    std::string calculationName;  // an empty name is completed by the reader
    double taua500 = 0.25;        // aerosol optical thickness at 500 nm
    double angstrom = 1.3;        // Angstrom exponent of the aerosol optical thickness
    double scaleHeight = 8.0;     // molecular scale height, km
    double gamma = 0.65;          // vertical gradient of the aerosol concentration, 1/km
    double cloudBaseAltitude = 3.0;  // km
    double cloudTopAltitude = 5.0;   // km
    double cloudVolumeMin = 90.0;    // smallest cloud volume
    double cloudVolumeMax = 350.0;   // largest cloud volume
    std::int32_t cloudRandomSeed = -1;  // negative: the main calculation draws a seed
    double cloudFraction = 0.15;        // cloud cover, 0 to 1
    double cloudDensity = 1.0;
    bool visualizeCloudField = false;
    std::int32_t radiativeCharacteristics = 1;  // 1 luminance (perception), 0 radiance (energetic)
    std::int32_t radiativePattern = 1;          // 0 cosine law, 1 Garstang's function
    double laMin = 350.0;  // lower end of the configured band, nm
    double laMax = 750.0;  // upper end of the configured band, nm
    double laStep = 5.0;   // wavelength step, nm
    double citySupersampling = 1.0;  // factor on the number of point sources per light source
    ObserverPosition observer;
    Function1D scotopic;                // scotopic perception function, by nm
    Function1D photopic;                // photopic perception function, by nm
    Function1D asymParameter;           // aerosol asymmetry parameter, by nm
    Function1D singleScatteringAlbedo;  // aerosol single-scattering albedo, by nm
    Function1D cloudReflectance;        // reflectance of the cloud base, by nm
    Function1D masking;                 // obstacle horizon elevation (degrees) by azimuth (degrees)
    std::int32_t sphereSamples = 650;   // requested number of sky samples
    std::vector<CityRecord> cities;     // the accepted light sources, in document order
    bool bandExchanged = false;   // the reader exchanged laMin and laMax
    bool layerExchanged = false;  // the reader exchanged the cloud base and top altitudes
    // The lines of the documents refused while the configuration was read, told
    // on the console then; the log, once open, repeats them.
    std::vector<KeptLine> refusedDocuments;

    Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;
};

// Fills `configuration` from the document `root`. True when the root element is
// "configuration" (any case): every child is applied, the band, cloud layer and
// step are put in order (an exchange is noted in bandExchanged and
// layerExchanged; a step that is not a finite number is kept as it is, for the
// preparation to refuse) and an empty calculation name is completed. False for
// any other root, the empty node included; nothing is then changed. Reports
// nothing itself; the lines of the documents it refuses are kept in refusedDocuments.
bool readConfiguration(Configuration& configuration, const Node& root);

// "Calculation YYYY-MM-DD hh:mm:ss" for the given local date and time.
std::string calculationNameFor(const LocalDateTime& when);

}  // namespace pelvor
