/*
 * Builds the atmosphere tables that the main calculation reads, all written into one shared
 * Computation. setupCalculation first refuses settings that would make the grid, the wavelength
 * count or the optics undefined. It then lays the altitude grid, fills the molecular and aerosol
 * concentration profiles, fills the air-mass table and copies both perception functions. For each
 * wavelength, lookUpSpectralValues stores the two optical depths and fills a scattering table over
 * levels and angles. computeTransmittanceTables then reads those depths, the profiles and the
 * air-mass table. The order matters: each step reads fields that the step before it wrote.
 */
#include "model/atmosphere.h"

#include "model/configuration.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "toolkit/function1d.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelvor {

namespace {

constexpr double halfPi = 1.5707963267948966;
constexpr double degreesPerRadian = 57.29577951308232;
constexpr double missingValue = -1111.0;  // a data set's mark for "no value here"

constexpr double levelSpacingBelowCloudKm = 0.025;
constexpr double levelSpacingAboveCloudKm = 0.1;
constexpr int minWavelengthCount = 2;
constexpr int maxWavelengthCount = 80;

constexpr int airMassSampleCount = 91;                      // one per degree, 0 .. 90
constexpr double transmittanceZenithStep = 0.001965952849555565;  // pi/1598: 799 steps to pi/2

constexpr double rayleighPhaseFactor = 0.05968310365946075;  // 3/(16 pi)
constexpr double isotropicPhaseFactor = 0.07957747154594767;  // 1/(4 pi)

void reportLine(FILE* logFile, const std::string& text, const char* suffix = "")
{
    reportMessage(text.c_str(), suffix, statusOk, logFile, reportToBoth);
}

// lround(steps) + 1 kept to 2 .. 80. The bounds are tested on the quotient
// itself (lround(s) + 1 exceeds 80 exactly when s >= 79.5 and falls below 2
// exactly when s < 0.5), so that an infinite quotient, a step of 0 against the
// fixed band of the perception mode, never reaches lround.
int wavelengthCount(double steps)
{
    // The negated test also sends NaN to 80, but checkSetup refuses a NaN quotient before any
    // count is taken. Example: the band 400 to 700 nm with a step of 150 gives s = 2, so 3
    // wavelengths. A negative s, from a negative step, gives 2.
    if (!(steps < 79.5))
        return maxWavelengthCount;
    if (steps < 0.5)
        return minWavelengthCount;
    return static_cast<int>(std::lround(steps)) + 1;
}

int wavelengthCountOf(const Configuration& config, const MandatoryData& data)
{
    return wavelengthCount((data.wavelengthMax - data.wavelengthMin) / config.laStep);
}

double molecularOpticalDepth(double wavelengthNm)
{
    // Works in micrometres: 0.00879 times (lambda/1000)^-4.09. At 500 nm this is 0.00879 times
    // 2^4.09, which is about 17.03, giving about 0.150.
    return 0.00879 / std::exp(4.09 * std::log(wavelengthNm / 1000.0));
}

double aerosolOpticalDepth(const MandatoryData& data, double wavelengthNm)
{
    // Equals aod500 at 500 nm. With an Angstrom exponent of 1, it doubles at 250 nm. The log needs
    // a wavelength above 0, which checkAtmosphere enforces.
    return data.aod500 * std::exp(data.angstrom * std::log(500.0 / wavelengthNm));
}

// The checks that keep the optical depths and scattering coefficients finite.
// The profiles exp(-h/H) and exp(-gamma h) carry the vertical optical depth of
// the whole atmosphere, tau m and tau a, only for H > 0 and gamma >= 0: H = 0
// leaves h/H and tau m/H undefined, and a negative H or gamma gives a density
// that grows with height, an infinite depth and negative scattering. With
// H > 0 and gamma >= 0 every table entry is finite as long as the depths and
// the coefficients tau m/H and gamma tau a are, at every wavelength of the
// integration; wavelengths at or below 0 nm have no depth at all.
Status checkAtmosphere(const Configuration& config, const MandatoryData& data, FILE* logFile)
{
    if (!(data.scaleHeight > 0.0))
        return reportRefusal(logFile, format("Invalid molecular scale height (scale_height) %g "
                                             "km: it must be above 0.",
                                             data.scaleHeight));
    if (!(data.aerosolGradient >= 0.0))
        return reportRefusal(logFile, format("Invalid aerosol gradient (gamma) %g 1/km: it must "
                                             "not be negative.",
                                             data.aerosolGradient));
    if (!(data.wavelengthMin > 0.0))
        return reportRefusal(logFile, format("Invalid lower end of the band (%s) %g nm: the "
                                             "optical depths are undefined at or below 0 nm.",
                                             config.bandExchanged ? "laMax" : "laMin",
                                             data.wavelengthMin));
    // Takes the count and step the same way setupCalculation does, so the checks cover exactly the
    // wavelengths the integration will use, from wavelengthMin up to wavelengthMax.
    const int count = wavelengthCountOf(config, data);
    const double step = wavelengthStepNm(data, count);
    for (int w = 0; w < count; ++w) {
        const double wavelength = w * step + data.wavelengthMin;
        const double tauM = molecularOpticalDepth(wavelength);
        const double tauA = aerosolOpticalDepth(data, wavelength);
        // Tests both quotient and product as well as the depths themselves, because a finite depth
        // divided by a tiny scale height can still overflow.
        if (!std::isfinite(tauM) || !std::isfinite(tauM / data.scaleHeight)
            || !std::isfinite(tauA) || !std::isfinite(data.aerosolGradient * tauA))
            return reportRefusal(logFile,
                                 format("The optical depths at %g nm are not finite: molecular "
                                        "%g (scale_height %g km), aerosol %g (taua500 %g, "
                                        "Angstrom %g, gamma %g 1/km).",
                                        wavelength, tauM, data.scaleHeight, tauA, data.aod500,
                                        data.angstrom, data.aerosolGradient));
    }
    return statusOk;
}

// The checks that keep the grid and the wavelength count defined, then the
// atmosphere's optics.
Status checkSetup(const Configuration& config, const LightSourceSet& sources, FILE* logFile)
{
    const MandatoryData& data = sources.data;
    // Written in negated form so that a NaN base is refused as well as one outside the range.
    if (!(data.cloudBase >= 0.0 && data.cloudBase <= atmosphereTopKm))
        return reportRefusal(logFile,
                             format("Cloud base altitude %g km%s lies outside 0 to 20 km",
                                    data.cloudBase,
                                    config.layerExchanged ? " (given as cloud_top_altitude, the "
                                                            "lower of the two altitudes)"
                                                          : ""));
    // A band of zero width would give a quotient of 0, or NaN for a step of 0, and a grid of
    // repeated wavelengths.
    if (data.wavelengthMax == data.wavelengthMin)
        return reportRefusal(logFile, format("Spectral band %g to %g nm has no width",
                                             data.wavelengthMin, data.wavelengthMax));
    // A NaN here comes from a NaN step or from infinite band ends. An infinite quotient, from a
    // step of 0, passes and wavelengthCount clamps it to 80.
    if (std::isnan((data.wavelengthMax - data.wavelengthMin) / config.laStep))
        return reportRefusal(logFile, format("Wavelength step %g nm gives no count of "
                                             "wavelengths over %g to %g nm",
                                             config.laStep, data.wavelengthMin,
                                             data.wavelengthMax));
    // Only the two pattern values shown here are accepted. Any other value stops the setup.
    if (sources.emissionPattern != emissionCosineLaw && sources.emissionPattern != emissionGarstang)
        return reportRefusal(logFile,
                             format("Emission pattern %d is unknown (0 cosine law, 1 Garstang)",
                                    sources.emissionPattern));
    // Runs last because its loop relies on the wavelength count, which the checks above keep
    // defined.
    return checkAtmosphere(config, data, logFile);
}

// Copies a perception function and logs it sample by sample; `kind` is
// "scotopic" or "photopic", `label` the same with a capital.
Status copyPerception(const Function1D& table, Function1D& target, const char* kind,
                      const char* label, FILE* logFile)
{
    target = table;
    reportLine(logFile, format("\nFunction of %s perception (wavelength dependent):", kind));
    for (std::uint32_t i = 0; i < target.count; ++i) {
        // Samples are logged at even spacing over the range. Example: 5 samples, xMin 400, range
        // 300 gives 400, 475, 550, 625 and 700. A single sample is logged at xMin, which avoids
        // dividing by zero.
        const double wavelength =
            target.count > 1
                ? target.xMin + static_cast<double>(i) / (target.count - 1) * target.range
                : target.xMin;
        reportLine(logFile,
                   format("\twavel=%.2f\t%sPerception=%.2e", wavelength, label, target.values[i]));
    }
    return statusOk;
}

}  // namespace

Status setupCalculation(const Configuration& config, const LightSourceSet& sources,
                        Computation& computation, FILE* logFile)
{
    Profiler::SegmentTracker segment(33);
    // A refusal returns before any field of the computation is written, so the computation keeps
    // its previous contents.
    if (const Status status = checkSetup(config, sources, logFile); status != statusOk)
        return status;

    // Altitude grid: 25 m apart up to the cloud base, 100 m apart above it.
    const double cloudBase = sources.data.cloudBase;
    // Counts the ground and the cloud base both. A base of 2 km gives lround(80) + 1 = 81 levels
    // from 0 to 2 km.
    computation.nrBelowCloud =
        static_cast<int>(std::lround(cloudBase / levelSpacingBelowCloudKm)) + 1;
    // The top level falls exactly at atmosphereTopKm. A base at the top gives no levels above the
    // cloud.
    computation.nrAboveCloud =
        static_cast<int>(std::lround((atmosphereTopKm - cloudBase) / levelSpacingAboveCloudKm));
    computation.nrAltitudes = computation.nrBelowCloud + computation.nrAboveCloud;

    std::vector<double>& altitudes = computation.altitudes;
    altitudes.clear();
    altitudes.reserve(static_cast<std::size_t>(computation.nrAltitudes));
    // The spacing is base/(n - 1), which only approximates 25 m when the base is not a multiple of
    // it. For a base below 12.5 m, n is 1 and the only level is the ground; the ternary avoids
    // dividing by zero there.
    for (int i = 0; i < computation.nrBelowCloud; ++i)
        altitudes.push_back(computation.nrBelowCloud < 2
                                ? i * cloudBase
                                : i * cloudBase / (computation.nrBelowCloud - 1));
    // j starts at 1 so that the cloud base is not repeated in the grid.
    for (int j = 1; j <= computation.nrAboveCloud; ++j)
        altitudes.push_back(cloudBase
                            + j * (atmosphereTopKm - cloudBase) / computation.nrAboveCloud);

    computation.nrWavels = wavelengthCountOf(config, sources.data);

    reportLine(logFile,
               format("\nCalculation setup: nrAltitudes=%d (%d=%d)\tnrWavels=%d",
                      computation.nrAltitudes, computation.nrBelowCloud,
                      computation.nrAboveCloud, computation.nrWavels),
               "\n");

    // The profiles need the altitudes just laid. The chain stops at the first status that is not
    // statusOk.
    Status status = computeConcentrationProfiles(sources, computation, logFile);
    if (status == statusOk)
        status = computeAirMassTable(computation, logFile);
    if (status == statusOk)
        status = setScotopicPerception(config, computation, logFile);
    if (status == statusOk)
        status = setPhotopicPerception(config, computation, logFile);
    return status;
}

Status computeConcentrationProfiles(const LightSourceSet& sources, Computation& computation,
                                    FILE* logFile)
{
    Profiler::SegmentTracker segment(28);
    const std::size_t levels = static_cast<std::size_t>(computation.nrAltitudes);
    const double scaleHeight = sources.data.scaleHeight;
    const double gradient = sources.data.aerosolGradient;
    computation.molecularProfile.resize(levels);
    computation.aerosolProfile.resize(levels);
    // Relies on altitudes holding nrAltitudes entries, which setupCalculation guarantees.
    for (std::size_t j = 0; j < levels; ++j) {
        const double h = computation.altitudes[j];
        // Both profiles are relative to the ground, where they equal 1. With H = 8 km at h = 2 km,
        // the molecular value is exp(-0.25), about 0.779.
        computation.molecularProfile[j] = std::exp(-(h / scaleHeight));
        computation.aerosolProfile[j] = std::exp(-(gradient * h));
    }

    reportLine(logFile, "Relative molecular and aerosol concentration (altitude-dependent)");
    for (std::size_t j = 0; j < levels; ++j)
        reportLine(logFile, format("h=%5.2f [km]\tmolExp=%.2e\taerExp=%.2e",
                                   computation.altitudes[j], computation.molecularProfile[j],
                                   computation.aerosolProfile[j]));
    return statusOk;
}

double wavelengthStepNm(const MandatoryData& data, int nrWavels)
{
    const double band = data.wavelengthMax - data.wavelengthMin;
    // Example: 380 to 780 nm over 81 wavelengths gives a 5 nm step. The count from wavelengthCount
    // is at least 2.
    return nrWavels >= 2 ? band / (nrWavels - 1) : band;
}

double opticalAirMass(double zenithRad)
{
    // c is the cosine of the zenith angle. At zenith 0 the result is 2.0016/(1.00157 + 1), about
    // 1.000. At the horizon it is 2.0016/0.0561, about 35.7, so it stays finite where the secant
    // does not.
    const double c = std::sin(halfPi - zenithRad);
    return 2.0016 / (std::sqrt(c * c + 0.003147) + c);
}

Status computeAirMassTable(Computation& computation, FILE* logFile)
{
    Profiler::SegmentTracker segment(32);
    reportLine(logFile, "\nOptical air mass (zenith angle dependent):");

    Function1D& airMass = computation.airMass;
    // 91 samples, one per degree from 0 to 90. The range must equal xMax - xMin for the lookups to
    // land on the right sample.
    airMass.resize(airMassSampleCount);
    airMass.xMin = 0.0;
    airMass.xMax = halfPi;
    airMass.range = halfPi;
    for (int i = 0; i < airMassSampleCount; ++i)
        airMass.values[i] = opticalAirMass(i / 90.0 * halfPi);

    for (int i = 0; i < airMassSampleCount; ++i) {
        const double zenith = i / 90.0 * halfPi;
        // At sample 90 the zenith is exactly pi/2, where cos gives about 6e-17. The log prints 0
        // there instead of about 1.6e16.
        const double secant = zenith < halfPi ? 1.0 / std::cos(zenith) : 0.0;
        reportLine(logFile, format("\tzenith_angle=%.2f\tOptAirMass=%5.2f\t1/cosz=%5.2f",
                                   zenith * degreesPerRadian, airMass.values[i], secant));
    }
    return statusOk;
}

Status setScotopicPerception(const Configuration& config, Computation& computation,
                             FILE* logFile)
{
    Profiler::SegmentTracker segment(30);
    return copyPerception(config.scotopic, computation.scotopic, "scotopic", "Scotopic", logFile);
}

Status setPhotopicPerception(const Configuration& config, Computation& computation,
                             FILE* logFile)
{
    Profiler::SegmentTracker segment(31);
    return copyPerception(config.photopic, computation.photopic, "photopic", "Photopic", logFile);
}

Status getSpcValue(const LightSourceSet& sources, Computation& computation, double wavelengthNm,
                   FILE* logFile)
{
    std::string told;
    const Status status = lookUpSpectralValues(sources, computation, wavelengthNm, told);
    reportMessage(told, "", status, logFile, reportToBoth);
    return status;
}

Status lookUpSpectralValues(const LightSourceSet& sources, Computation& computation,
                            double wavelengthNm, std::string& told)
{
    const MandatoryData& data = sources.data;
    const double g = data.asymmetry.getValue(wavelengthNm);
    const double omega = data.albedo.getValue(wavelengthNm);
    // The data sets mark a missing value with exactly -1111, so exact comparison is enough to
    // detect it.
    if (g == missingValue) {
        told = "function getSpcValue() failed when managing ASYM_PAR";
        return statusInvalid;
    }
    if (omega == missingValue) {
        told = "function getSpcValue() failed when managing SSA";
        return statusInvalid;
    }

    const double tauM = molecularOpticalDepth(wavelengthNm);
    const double tauA = aerosolOpticalDepth(data, wavelengthNm);
    // Stored so that computeTransmittanceTables, which takes no wavelength, can use the depths of
    // the last wavelength looked up.
    computation.molecularDepth = tauM;
    computation.aerosolDepth = tauA;

    // The table is sized by the main calculation; the guard only keeps the
    // writes inside it when a caller has not.
    const std::size_t levels = static_cast<std::size_t>(computation.nrAltitudes);
    std::vector<std::vector<double>>& table = computation.scatteringTable;
    // Resizes only on a mismatch, so repeated calls per wavelength reuse the storage already
    // allocated.
    if (table.size() != levels)
        table.resize(levels);
    for (std::vector<double>& row : table)
        if (row.size() != scatteringAngleCount)
            row.resize(scatteringAngleCount);

    // Rayleigh scattering of the molecules plus Henyey-Greenstein scattering
    // of the aerosol, each times its scattering coefficient at the level.
    const double molecularCoefficient = tauM / data.scaleHeight;
    // Same form as the molecular coefficient: for a profile exp(-gamma h), gamma tauA is the
    // extinction at the ground. Here it is scaled by the albedo and by 1/(4 pi), which completes
    // the Henyey-Greenstein normalisation.
    const double aerosolCoefficient = omega * isotropicPhaseFactor * data.aerosolGradient * tauA;
    double theta = 0.0;
    // Angles form the outer loop so that each phase value is computed once and then spread over
    // all levels.
    for (int i = 0; i < scatteringAngleCount; ++i) {
        const double c = std::cos(theta);
        const double rayleigh = rayleighPhaseFactor * molecularCoefficient * (1.0 + c * c);
        const double q = 1.0 + g * g - 2.0 * g * c;
        // With g = 0, q is 1 and the aerosol term is isotropic. Forward, with c = 1 and g = 0.7: q
        // = 0.09, q^1.5 = 0.027, and the term is 0.51/0.027, about 18.9, times the coefficient.
        const double henyeyGreenstein = (1.0 - g * g) * aerosolCoefficient / q / std::sqrt(q);
        for (std::size_t j = 0; j < levels; ++j)
            table[j][i] = rayleigh * computation.molecularProfile[j]
                          + henyeyGreenstein * computation.aerosolProfile[j];
        theta += scatteringAngleStep;
    }

    // sqrt(g*g) logs the magnitude of g.
    told = format("asym_par=%.2f\tssa=%.2f\tmolOptDepth=%.3f\taerOptDepth=%.3f",
                  std::sqrt(g * g), omega, tauM, tauA);
    return statusOk;
}

Status computeTransmittanceTables(Computation& computation)
{
    // Needs lookUpSpectralValues run first for the depths, and the air-mass table and profiles
    // from setupCalculation.
    Profiler::SegmentTracker segment(34);
    const std::size_t levels = static_cast<std::size_t>(computation.nrAltitudes);
    if (computation.transmittance.size() != levels)
        computation.transmittance.resize(levels);

    // Every level has its keypoints at the same zenith angles, so the tables
    // share one resampling and one air mass per keypoint.
    std::vector<double> zeniths(transmittanceKeypointCount);
    std::vector<double> airMasses(transmittanceKeypointCount);
    double zenith = 0.0;
    for (int i = 0; i < transmittanceKeypointCount; ++i) {
        zeniths[static_cast<std::size_t>(i)] = zenith;
        // Interpolates the 91-sample air-mass table at each keypoint angle.
        airMasses[static_cast<std::size_t>(i)] = computation.airMass.getValue(zenith);
        zenith += transmittanceZenithStep;
    }
    // Built once from the keypoint angles and applied to every level, instead of once per level.
    const Function1D::Resampling resampling(std::move(zeniths));

    const double tauM = computation.molecularDepth;
    const double tauA = computation.aerosolDepth;
    std::vector<double> keypointValues(transmittanceKeypointCount);
    for (std::size_t j = 0; j < levels; ++j) {
        // -k is the optical depth between the ground and level j.
        const double k = (computation.molecularProfile[j] - 1.0) * tauM
                         + (computation.aerosolProfile[j] - 1.0) * tauA;
        for (std::size_t i = 0; i < keypointValues.size(); ++i)
            keypointValues[i] = std::exp(airMasses[i] * k);
        resampling.apply(keypointValues.data(), computation.transmittance[j]);
    }
    return statusOk;
}

}  // namespace pelvor
