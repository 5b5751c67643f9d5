/*
 * Reads a configuration document into a Configuration that already holds built-in curves: the
 * constructor fills the photopic and scotopic tables and the constant curves, and
 * readConfiguration then overrides them from the document. Each child of the root is matched
 * against the key table and applied by its kind through the key's member pointer. Curves and
 * cities draw on one include budget for the whole read. After all children, checkSettings puts the
 * band and the cloud layer in order and bounds the step, and an empty calculation name is taken
 * from the local time.
 */
#include "model/configuration.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "toolkit/function_document.h"
#include "toolkit/report.h"
#include "toolkit/text.h"

namespace pelvor {

namespace {

// Built-in photopic perception function, 350 to 800 nm every 5 nm.
constexpr double photopicValues[] = {
    0, 0, 0, 0, 0, 0, 0.0002, 0.00039556, 0.0008, 0.0015457,
    0.0028, 0.0046562, 0.0074, 0.011779, 0.0175, 0.022678, 0.0273, 0.032584, 0.0379, 0.042391,
    0.0468, 0.052122, 0.06, 0.072942, 0.09098, 0.11284, 0.13902, 0.16987, 0.20802, 0.25808,
    0.323, 0.4054, 0.503, 0.60811, 0.71, 0.7951, 0.862, 0.91505, 0.954, 0.98004,
    0.99495, 1, 0.995, 0.97875, 0.952, 0.91558, 0.87, 0.81623, 0.757, 0.69483,
    0.631, 0.56654, 0.503, 0.44172, 0.381, 0.32052, 0.265, 0.21702, 0.175, 0.13812,
    0.107, 0.081652, 0.061, 0.044327, 0.032, 0.023454, 0.017, 0.011872, 0.00821, 0.0057723,
    0.004102, 0.0029291, 0.002091, 0.0014822, 0.001047, 0.00074015, 0.00052, 0.00036093,
    0.0002492, 0.00017231,
    0.00012, 8.462e-05, 6e-05, 4.2446e-05, 3e-05, 2.121e-05, 1.4989e-05, 1.0584e-05,
    7.4656e-06, 5.2592e-06,
    3.7028e-06};
// (800 - 350) / 5 + 1 = 91 keypoints; the assert keeps the table in step with the range that
// buildEvenTable gives it.
static_assert(std::size(photopicValues) == 91);

// Built-in scotopic perception function, 350 to 800 nm every 10 nm.
constexpr double scotopicValues[] = {
    0, 0, 0, 0.000589, 0.00221,
    0.00929, 0.0348, 0.0966, 0.2, 0.328,
    0.455, 0.567, 0.676, 0.793, 0.904,
    0.982, 0.997, 0.935, 0.811, 0.65,
    0.481, 0.329, 0.208, 0.121, 0.0655,
    0.0332, 0.0159, 0.00737, 0.00334, 0.0015,
    0.000677, 0.000313, 0.000148, 7.15e-05, 3.53e-05,
    1.78e-05, 9.14e-06, 4.78e-06, 2.55e-06, 1.38e-06,
    7.6e-07, 4.25e-07, 2.41e-07, 1.39e-07, 0,
    0};
// (800 - 350) / 10 + 1 = 46 keypoints, from 350 nm to 800 nm.
static_assert(std::size(scotopicValues) == 46);

// Sets keypoint i at xFirst + i * xStep; for the photopic table, i = 90 lands at 350 + 90 * 5 =
// 800 nm, the last value.
template <std::size_t N>
void buildEvenTable(Function1D& curve, double xFirst, double xStep, const double (&values)[N])
{
    Function1D::Builder builder(curve);
    for (std::size_t i = 0; i < N; ++i)
        builder.setKeypoint(xFirst + static_cast<double>(i) * xStep, values[i]);
}

// A flat curve: two keypoints of the same value at both ends of the range.
void buildConstantTable(Function1D& curve, double xFirst, double xLast, double value)
{
    Function1D::Builder builder(curve);
    builder.setKeypoint(xFirst, value);
    builder.setKeypoint(xLast, value);
}

// How a document key is read into its field.
enum class KeyKind { number, integer, seed, flag, name, curve, observer, city };

// One document key: `kind` selects which one of the member pointers applyKey uses, and the others
// stay null.
struct Key {
    KeyKind kind;
    // Up to four names that all lead to the same field.
    std::array<const char*, 4> names{};  // unused places stay null
    double Configuration::*number = nullptr;
    std::int32_t Configuration::*integer = nullptr;
    bool Configuration::*flag = nullptr;
    std::string Configuration::*text = nullptr;
    Function1D Configuration::*curve = nullptr;
};

using C = Configuration;

// The keys of the root element, in the order in which every child is tested.
const std::array<Key, 29> configurationKeys = {{
    {.kind = KeyKind::name, .names = {"project_name"}, .text = &C::projectName},
    {.kind = KeyKind::name, .names = {"calculation_name"}, .text = &C::calculationName},
    {.kind = KeyKind::number, .names = {"taua500"}, .number = &C::taua500},
    {.kind = KeyKind::number, .names = {"Angstrom"}, .number = &C::angstrom},
    {.kind = KeyKind::number, .names = {"scale_height"}, .number = &C::scaleHeight},
    {.kind = KeyKind::number, .names = {"gamma"}, .number = &C::gamma},
    {.kind = KeyKind::number, .names = {"H_altitude", "cloud_base_altitude"},
     .number = &C::cloudBaseAltitude},
    {.kind = KeyKind::number, .names = {"cloud_top_altitude"}, .number = &C::cloudTopAltitude},
    {.kind = KeyKind::number, .names = {"cloud_volume_min"}, .number = &C::cloudVolumeMin},
    {.kind = KeyKind::number, .names = {"cloud_volume_max"}, .number = &C::cloudVolumeMax},
    {.kind = KeyKind::number, .names = {"cloud_fraction", "cf"}, .number = &C::cloudFraction},
    {.kind = KeyKind::number, .names = {"cloud_density"}, .number = &C::cloudDensity},
    {.kind = KeyKind::seed, .names = {"cloud_random_seed"}, .integer = &C::cloudRandomSeed},
    {.kind = KeyKind::flag, .names = {"visualize_cloud_field"}, .flag = &C::visualizeCloudField},
    {.kind = KeyKind::integer,
     .names = {"radiative_characteristics", "output_radiative_characteristics"},
     .integer = &C::radiativeCharacteristics},
    {.kind = KeyKind::integer, .names = {"radiative_pattern"}, .integer = &C::radiativePattern},
    {.kind = KeyKind::number, .names = {"laMin", "wavelength_min"}, .number = &C::laMin},
    {.kind = KeyKind::number, .names = {"laMax", "wavelength_max"}, .number = &C::laMax},
    {.kind = KeyKind::number, .names = {"laStep", "wavelength_step"}, .number = &C::laStep},
    {.kind = KeyKind::integer, .names = {"sphere_samples"}, .integer = &C::sphereSamples},
    {.kind = KeyKind::number, .names = {"city_supersampling"}, .number = &C::citySupersampling},
    {.kind = KeyKind::observer, .names = {"observer"}},
    {.kind = KeyKind::city, .names = {"city"}},
    {.kind = KeyKind::curve,
     .names = {"photopic_perception_function", "photopic_perception", "photopic_function",
               "photopic"},
     .curve = &C::photopic},
    {.kind = KeyKind::curve,
     .names = {"scotopic_perception_function", "scotopic_perception", "scotopic_function",
               "scotopic"},
     .curve = &C::scotopic},
    {.kind = KeyKind::curve, .names = {"asym_parameter", "asym_param"}, .curve = &C::asymParameter},
    {.kind = KeyKind::curve, .names = {"single_scattering_albedo", "single_scatt_albedo"},
     .curve = &C::singleScatteringAlbedo},
    {.kind = KeyKind::curve, .names = {"cloud_reflectance", "rho_reflectance", "reflectance"},
     .curve = &C::cloudReflectance},
    {.kind = KeyKind::curve, .names = {"masking"}, .curve = &C::masking},
}};

// Tests keys in table order and their names in order, returning the first match; a child that
// matches no name gives null and is skipped by readConfiguration.
const Key* findKey(const Node& element)
{
    for (const Key& key : configurationKeys)
        for (const char* name : key.names)
            if (name != nullptr && equalsIgnoreCase(element, name))
                return &key;
    return nullptr;
}

// The last child named "value", or null when there is none.
const Node* lastValueChild(const Node& element)
{
    // Keeps overwriting, so with several "value" children the last one wins, unlike nameText,
    // which takes the first.
    const Node* found = nullptr;
    for (const Node& child : element.children)
        if (equalsIgnoreCase(child, "value"))
            found = &child;
    return found;
}

// The first child named "value", else the element's own text.
const std::string& nameText(const Node& element)
{
    for (const Node& child : element.children)
        if (equalsIgnoreCase(child, "value"))
            return child.text;
    return element.text;
}

// Truncates toward zero into the 32-bit range; values beyond it saturate and a
// NaN gives -1, the seed that asks the main calculation to draw one.
std::int32_t truncateToInt32(double value)
{
    // The NaN test comes first because NaN fails both range comparisons below and would reach the
    // cast.
    if (std::isnan(value))
        return -1;
    // 2147483647.0 is INT32_MAX exactly, so 3e9 gives INT32_MAX, while 2147483646.9 truncates to
    // 2147483646.
    if (value >= 2147483647.0)
        return INT32_MAX;
    // -2147483648.0 is INT32_MIN exactly; -2.7 falls through and truncates to -2.
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Distance of the zero keypoints added outside the ends of a curve read from the document.
constexpr double curveEndMargin = 1e-4;

// Replaces the curve by the document in the element's text; a document without
// keypoints leaves the curve as it was.
void readCurve(Function1D& curve, const Node& element, IncludeBudget& includes)
{
    Function1D::Builder builder(curve);
    // load reports how many keypoints it read; none at all marks the builder failed.
    if (builder.load(element.text, includes) < 1)
        builder.failed = true;
    // With keys from 400 to 700 nm, zeros are added at 399.9999 and 700.0001, so the curve drops
    // to 0 just outside the range that the document gave.
    const double firstKey = builder.firstKey();
    const double lastKey = builder.lastKey();
    builder.setKeypoint(firstKey - curveEndMargin, 0.0);
    builder.setKeypoint(lastKey + curveEndMargin, 0.0);
}

// Luminous flux given to a light source without a flux of its own, lm per inhabitant.
constexpr double lumensPerInhabitant = 750.0;

void readCity(Configuration& configuration, const Node& element, IncludeBudget& includes)
{
    CityRecord record;
    // Names the configuration document itself as the source of this city.
    record.sourceFiles.push_back("<config>");
    if (!readCityRecord(record, element, includes))
        return;
    // A city without a positive flux gets population times 750 lm: 20000 inhabitants give
    // 15,000,000 lm.
    if (record.totalFlux <= 0.0) {
        record.fluxId = 1;
        record.totalFlux = static_cast<double>(record.population) * lumensPerInhabitant;
    }
    // Cities are appended, so every city element in the document adds one record.
    configuration.cities.push_back(record);
}

void applyKey(Configuration& configuration, const Key& key, const Node& element,
              IncludeBudget& includes)
{
    // Integer, seed and flag keys read only this last "value" child and leave their field
    // unchanged without one; number, name, curve and city keys read the element themselves.
    const Node* value = lastValueChild(element);
    switch (key.kind) {
    case KeyKind::number:
        readValue(element, configuration.*key.number);
        break;
    case KeyKind::integer:
        if (value != nullptr)
            configuration.*key.integer = getInt(*value);
        break;
    case KeyKind::seed:
        // The seed is read as a double and then truncated, so a fractional or out-of-range value
        // still gives a 32-bit seed, and NaN gives -1.
        if (value != nullptr)
            configuration.*key.integer = truncateToInt32(getDouble(*value));
        break;
    case KeyKind::flag:
        if (value != nullptr)
            configuration.*key.flag = isTrue(value->text);
        break;
    case KeyKind::name:
        configuration.*key.text = nameText(element);
        break;
    case KeyKind::curve:
        readCurve(configuration.*key.curve, element, includes);
        break;
    case KeyKind::observer:
        // Each coordinate is read from its own child, found under either of two names.
        readChildValue(element, configuration.observer.x, "x", "longitude");
        readChildValue(element, configuration.observer.y, "y", "latitude");
        readChildValue(element, configuration.observer.z, "z", "altitude");
        break;
    case KeyKind::city:
        readCity(configuration, element, includes);
        break;
    }
}

// Smallest wavelength step, nm.
constexpr double minimumStep = 1e-5;

// Puts the band and the cloud layer in order, noting each exchange so that a
// refusal can name the key that held a value, and bounds a finite step.
void checkSettings(Configuration& configuration)
{
    // !(laMin < laMax) is true for reversed, equal or NaN bounds: 800 and 400 become 400 and 800
    // with bandExchanged set, and equal bounds are flagged as well.
    configuration.bandExchanged = !(configuration.laMin < configuration.laMax);
    if (configuration.bandExchanged)
        std::swap(configuration.laMin, configuration.laMax);
    configuration.layerExchanged =
        !(configuration.cloudBaseAltitude < configuration.cloudTopAltitude);
    if (configuration.layerExchanged)
        std::swap(configuration.cloudBaseAltitude, configuration.cloudTopAltitude);
    // A NaN or infinite step is left as it is, but only after both swaps have run.
    if (!std::isfinite(configuration.laStep))
        return;
    const double band = configuration.laMax - configuration.laMin;
    // Band 400 to 800 nm with a step of 1000 gives a step of 400; a step of 0 or a negative step
    // is raised to 1e-5.
    if (configuration.laStep > band)
        configuration.laStep = band;
    else if (configuration.laStep < minimumStep)
        configuration.laStep = minimumStep;
}

}  // namespace

Configuration::Configuration()
{
    // The defaults are built before any document is read, so every curve key in the document
    // replaces them.
    buildEvenTable(photopic, 350.0, 5.0, photopicValues);
    buildEvenTable(scotopic, 350.0, 10.0, scotopicValues);
    buildConstantTable(asymParameter, 350.0, 800.0, 0.8);
    buildConstantTable(singleScatteringAlbedo, 350.0, 800.0, 0.9);
    buildConstantTable(cloudReflectance, 350.0, 800.0, 0.46);
    buildConstantTable(masking, 0.0, 360.0, 0.0);
}

std::string calculationNameFor(const LocalDateTime& when)
{
    // Zero-padded fields: year in four digits, the others in two.
    return format("Calculation %04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day,
                  when.hour, when.minute, when.second);
}

bool readConfiguration(Configuration& configuration, const Node& root)
{
    // A root of any other name leaves the configuration untouched and reports false.
    if (!equalsIgnoreCase(root, "configuration"))
        return false;
    const LogBacklog backlog(configuration.refusedDocuments);
    // The includes of every curve and town draw on one budget.
    IncludeBudget includes;
    // Children are applied in document order, so a repeated field key ends with its last
    // occurrence.
    for (const Node& child : root.children)
        if (const Key* key = findKey(child))
            applyKey(configuration, *key, child, includes);
    // Runs after every key is read, so the order of laMin, laMax and the altitudes in the document
    // does not matter.
    checkSettings(configuration);
    // Only an empty name is replaced, whether it was never given or given empty.
    if (configuration.calculationName.empty()) {
        // Without a local date and time the fields stay zero.
        LocalDateTime now;
        currentLocalDateTime(now);
        configuration.calculationName = calculationNameFor(now);
    }
    return true;
}

}  // namespace pelvor
