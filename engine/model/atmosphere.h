// The clear atmosphere of a calculation: the altitude grid from the ground to
// 20 km, the relative concentrations of molecules and aerosol on it, the
// optical air mass, and the per-wavelength optical depths, scattering table
// (Rayleigh plus Henyey-Greenstein, per level and scattering angle) and
// transmittance tables (per level, by zenith angle) that the single-scattering
// kernel reads.
//
// Everything here runs on the main thread and starts no parallel loop of its
// own. The per-wavelength tables are built before the sky samples' parallel
// loop starts and only read while it runs.
#pragma once

#include "toolkit/report.h"

#include <cstdio>
#include <string>

namespace pelvor {

struct Configuration;
struct LightSourceSet;
struct MandatoryData;
struct Computation;

// Scattering angles of one row of the scattering table: 0, 3, ..., 180 degrees.
inline constexpr int scatteringAngleCount = 61;
inline constexpr double scatteringAngleStep = 0.05235987755982988;  // pi/60, rad

// Zenith angles of each transmittance table: 800 keypoints over 0 .. pi/2.
inline constexpr int transmittanceKeypointCount = 800;

// Top of the altitude grid, km.
inline constexpr double atmosphereTopKm = 20.0;

// Sets up the altitude grid and the number of wavelengths, then fills the
// concentration profiles, the air-mass table and both perception tables.
// Refuses (status -3, with a message naming the value) a cloud base outside
// 0 .. 20 km, a spectral band of zero width, a wavelength step that gives no
// wavelength count, an emission pattern other than 0 and 1, a molecular scale
// height at or below 0, a negative aerosol gradient, a band whose lower end is
// at or below 0 nm, and settings that leave an optical depth or a scattering
// coefficient not finite at a wavelength of the integration.
Status setupCalculation(const Configuration& config, const LightSourceSet& sources,
                        Computation& computation, FILE* logFile);

// Relative molecular exp(-h/H) and aerosol exp(-gamma h) concentration per level.
Status computeConcentrationProfiles(const LightSourceSet& sources, Computation& computation,
                                    FILE* logFile);

// Distance between the nrWavels wavelengths of the integration, nm: the
// first is wavelengthMin and the last wavelengthMax.
double wavelengthStepNm(const MandatoryData& data, int nrWavels);

// Optical air mass of a path at the zenith angle `zenithRad`.
double opticalAirMass(double zenithRad);

// Air mass by zenith angle: 91 samples, one degree apart, over 0 .. pi/2.
Status computeAirMassTable(Computation& computation, FILE* logFile);

// Copy the configuration's perception functions into the computation.
Status setScotopicPerception(const Configuration& config, Computation& computation,
                             FILE* logFile);
Status setPhotopicPerception(const Configuration& config, Computation& computation,
                             FILE* logFile);

// Optical depths and the scattering table of the wavelength `wavelengthNm`.
// Returns -3 (and changes nothing) when the asymmetry parameter or the
// single-scattering albedo is missing (-1111) there.
Status getSpcValue(const LightSourceSet& sources, Computation& computation, double wavelengthNm,
                   FILE* logFile);

// getSpcValue without the report, as the main calculation calls it to place
// the line in its log itself: `told` receives the text of the line that
// getSpcValue reports, with the returned status as its code.
Status lookUpSpectralValues(const LightSourceSet& sources, Computation& computation,
                            double wavelengthNm, std::string& told);

// Transmittance between the ground and every level by zenith angle, from the
// optical depths of the last successful lookUpSpectralValues.
Status computeTransmittanceTables(Computation& computation);

}  // namespace pelvor
