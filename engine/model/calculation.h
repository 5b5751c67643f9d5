// The main calculation of a run: the sky mesh, the cloud field, the flux
// normalisation of every light source, the integration over wavelengths,
// light sources and sky samples, the obstacle horizon and the derived values.
#pragma once

#include "toolkit/report.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace pelvor {

struct Configuration;
struct LightSourceSet;
struct Computation;
class SphericalSamplingMesh;
struct Function1D;

// How the integration visits wavelengths, light sources and sky samples. Both
// give the same bits in every value and the same log lines in the same order;
// only the timing figures differ.
enum class IntegrationPath {
    // The tables of several wavelengths at once; the geometry of each
    // contribution taken once for all of them (wavelength_batch.h).
    batched,
    // One parallel loop over the sky samples per wavelength and light source,
    // the tables of one wavelength at a time: the plain statement of the model.
    perWavelength,
};

// Fills the mesh, cloud field, opacities, radiance and results of `computation`
// and the normalisation of every light source. Returns 0, or -3 when the cloud
// settings cannot produce a field or a light source's spectrum cannot be
// normalised (it covers no wavelength range, or its flux sum, normalisation or
// source term is not a finite number), both before any wavelength step, or when
// the spectral lookup of the last wavelength failed.
Status runCalculation(const Configuration& configuration, LightSourceSet& set,
                      Computation& computation, FILE* log,
                      IntegrationPath path = IntegrationPath::batched);

// Scales a light source's spectrum to its total flux: the trapezoid sum of its
// band-averaged spectrum over the spectrum's own range with the step `laStep`,
// weighted by 683 x photopic for a flux in lumens; 1.0 when the sum is not positive.
double fluxNormalization(const LightSourceSet& set, int sourceIndex, double laStep,
                         const Function1D& photopic);

// Replaces the value of every sample hidden by the obstacle horizon with 0.025 x
// the mean of its zenith band (0.2 degree wide); reports every masked sample.
void applyObstacleMasking(const SphericalSamplingMesh& mesh, const Function1D& masking,
                          std::vector<double>& radiance, FILE* log);

// 2 pi x the area-weighted mean of radiance x cos(zenith) over the samples.
double horizontalValueOf(const SphericalSamplingMesh& mesh, const std::vector<double>& radiance);

}  // namespace pelvor
