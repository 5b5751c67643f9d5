/*
 * Writes the run's result table, and refuses to write it when a value to be reported is not
 * finite. writeResults first runs findResultFault, then opens a replacement file and fills it
 * through writeTable. writeTable calls the three public header writers in turn, then writes the
 * horizontal, zenith and ratio lines and one row per sky sample. quantitiesOf turns perceptionMode
 * and dataMode into the quantity names, units and scale factor, so the table and the fault message
 * show the same scaled numbers. Every line goes through writeRecord, so the order of calls is the
 * order of lines in the file.
 */
#include "model/result_file.h"

#include "model/configuration.h"
#include "model/run_records.h"
#include "toolkit/sky_mesh.h"
#include "toolkit/text.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace pelvor {

namespace {

// Names and units of the reported quantities for one perception mode and data mode.
struct Quantities {
    // Both names stay empty, and both units stay blank, when perceptionMode is neither 0 nor 1;
    // the table then prints blank labels.
    const char* sample = "";          // quantity of a sky sample
    const char* horizontal = "";      // quantity on a horizontal surface
    std::string sampleUnit;
    std::string horizontalUnit;
    // Multiplies every radiance, zenith and horizontal value before printing; the ratio is printed
    // unscaled, because the same factor would cancel in zenith over horizontal.
    double factor = 1.0;              // data-mode scale of the reported values
};

// Indexed together with dataModeFactors by dataMode, so entry k pairs a prefix with 1000^k; with
// dataMode 2 a radiance of 3e-7 W/m2/sr becomes 3e-7 x 1e6 = 3.0000e-01, labelled "micro W/m2/sr".
constexpr const char* dataModePrefixes[] = {"", "milli ", "micro ", "nano ", "pico ", "femto "};
constexpr double dataModeFactors[] = {1.0, 1e3, 1e6, 1e9, 1e12, 1e15};

Quantities quantitiesOf(const LightSourceSet& set)
{
    Quantities q;
    // A dataMode below 0 or above 5 falls back to mode 0 (no prefix, factor 1), so neither
    // six-entry array is indexed out of range.
    const int mode = set.dataMode >= 0 && set.dataMode <= 5 ? set.dataMode : 0;
    q.factor = dataModeFactors[mode];
    const std::string prefix = dataModePrefixes[mode];
    // perceptionMode 1 gives luminance names and units, 0 gives radiance; any other value sets
    // only the factor.
    if (set.data.perceptionMode == 1) {
        q.sample = "Luminance";
        q.horizontal = "Diffuse Illuminance";
        q.sampleUnit = prefix + "cd/m2";
        q.horizontalUnit = prefix + "lux";
    } else if (set.data.perceptionMode == 0) {
        q.sample = "Radiance";
        q.horizontal = "Diffuse Irradiance";
        q.sampleUnit = prefix + "W/m2/sr";
        q.horizontalUnit = prefix + "W/m2";
    }
    return q;
}

// Every table line is passed to reportMessage with status OK and file-only reporting; callers use
// the suffix argument for an extra piece of text after the line.
void writeRecord(FILE* file, const std::string& text, const char* suffix = "")
{
    reportMessage(text.c_str(), suffix, statusOk, file, reportToFile);
}

// A blank separator line of the table.
void writeEmptyRecord(FILE* file)
{
    writeRecord(file, "");
}

}  // namespace

// The polygonal-source line is written whatever sourceType holds; the quantity line follows only
// for perception modes 0 and 1.
void writeSourceTypeReport(FILE* file, const LightSourceSet& set)
{
    writeRecord(file,
                "\nPOLYGONal-source case activated; The real size of the light source is accepted;");
    const Quantities q = quantitiesOf(set);
    if (set.data.perceptionMode == 0 || set.data.perceptionMode == 1)
        writeRecord(file, format("\t%s is calculated in absolute units [%s].", q.sample,
                                 q.sampleUnit.c_str()),
                    "\n");
}

void writeAtmosphereReport(const Configuration& configuration, const LightSourceSet& set,
                           FILE* file)
{
    Profiler::SegmentTracker segment(17);
    const MandatoryData& data = set.data;
    writeRecord(file, format("# aerosol optical thickness at reference wavelength=500nm is %.2f [-]",
                             data.aod500));
    writeRecord(file, format("# aerosol property: Angstrom exponent is %.2f [-]", data.angstrom));
    writeRecord(file,
                format("# scale_height of molecular atmosphere is %.2f [km]", data.scaleHeight));
    writeRecord(file, format("# vertical gradient of aerosol concentration is %.2f [1/km]",
                             data.aerosolGradient));
    writeRecord(file, format("# cloud cover is %.3f [-]", data.cloudCover));
    writeRecord(file,
                format("# altitude of the base of cloud layer is %.2f [km]", data.cloudBase));
    if (data.perceptionMode == 1)
        writeRecord(file, "# scotopic perception function is taken into account");
    else if (data.perceptionMode == 0)
        writeRecord(file, "# energetic quantities (W, W/m2, W/m2/sr) are taken into account");
    writeRecord(file, format("# spectral interval of integration=<%.1f, %.1f> [nm]",
                             data.wavelengthMin, data.wavelengthMax));
    writeEmptyRecord(file);
    // An empty project name prints a fixed notice instead of empty quotes; the calculation name is
    // printed even when empty.
    if (configuration.projectName.empty())
        reportFormatted("Project name not set", file, reportToFile);
    else
        reportFormatted("Project name: '%s'", file, reportToFile,
                        configuration.projectName.c_str());
    reportFormatted("Calculation name: '%s'\n", file, reportToFile,
                    configuration.calculationName.c_str());
    reportFormatted("Nr of light-source files: %d", file, reportToFile, set.count);
}

void writeLightSourceReport(const LightSourceSet& set, FILE* file)
{
    // Writes two lines per slot 0 .. count - 1; the quoted name comes from sourceNames, the file
    // the source came from, not from LightSource::name.
    for (int i = 0; i < set.count; ++i) {
        const LightSource& source = set.sources[i];
        const char* name = set.sourceNames[i].c_str();
        writeRecord(file, format("Light-source[%d] = '%s' (with equivalent radius = %.2f [km] and "
                                 "%d discrete flux densities) parsed successfuly",
                                 i, name, source.equivalentRadius,
                                 static_cast<int>(source.spectrum.count)));
        writeRecord(file, format("Polygonal Light-source[%d] = '%s' is at avg_azimuth = %.1f [deg] "
                                 "and avg_distance = %.2f [km]",
                                 i, name, source.averageAzimuth, source.averageDistance));
    }
    writeEmptyRecord(file);
    const MandatoryData& data = set.data;
    // The four data-file names are fixed strings here; only the counts come from the set.
    writeRecord(file, format("Asymmetry parameter (at %d discrete wavelengths) read successfuly "
                             "from %s",
                             static_cast<int>(data.asymmetry.count), "dust_asm.spc"));
    writeRecord(file, format("Single scattering albedo (at %d discrete wavelengths) read "
                             "successfuly from %s",
                             static_cast<int>(data.albedo.count), "dust_ssa.spc"));
    writeRecord(file, format("Cloud reflectance (at %d discrete wavelengths) read successfuly "
                             "from %s",
                             static_cast<int>(data.cloudReflectance.count), "cloud.spc"));
    writeRecord(file, format("Masking (at %d azimuth angles) read successfuly from %s",
                             static_cast<int>(data.masking.count), "masking.dat"));
}

namespace {

// The whole table, record by record, into the open `file`.
void writeTable(const Configuration& configuration, const LightSourceSet& set,
                const Computation& computation, FILE* file)
{
    const Quantities q = quantitiesOf(set);
    writeSourceTypeReport(file, set);
    writeRecord(file, "HEADER information:");
    writeAtmosphereReport(configuration, set, file);
    writeLightSourceReport(set, file);

    // The blank line before the flux block is written only when at least one source exists.
    if (set.count > 0)
        writeEmptyRecord(file);
    for (int i = 0; i < set.count; ++i) {
        const LightSource& source = set.sources[i];
        const char* fluxQuantity = source.fluxId == 1 ? "Luminous flux" : "Radiative flux";
        const char* fluxUnit = source.fluxId == 1 ? "lm" : "W";
        // An emissionPattern other than 0 or 1 has no name, and that source's flux line becomes a
        // blank line, so there is still exactly one line per source.
        const char* pattern = set.emissionPattern == 0   ? "cosine"
                              : set.emissionPattern == 1 ? "Garstang's"
                                                         : nullptr;
        if (pattern == nullptr)
            writeEmptyRecord(file);
        else
            writeRecord(file, format("%s generated by the %s Light-source[%d] = %.3e [%s] (quot=%.3e)",
                                     fluxQuantity, pattern, i, source.totalFlux, fluxUnit,
                                     source.normalization));
    }

    // Horizontal and zenith values are multiplied by the data-mode factor; the ratio on the next
    // line is printed as stored.
    writeRecord(file, format("\n%s on horizontal surface = %.3e [%s]", q.horizontal,
                             computation.horizontalValue * q.factor, q.horizontalUnit.c_str()));
    writeRecord(file, format("Zenith %s = %.3e [%s]", q.sample, computation.zenithValue * q.factor,
                             q.sampleUnit.c_str()));
    writeRecord(file, format("Zenith %s to %s = %.3e [1/steradian]", q.sample, q.horizontal,
                             computation.ratio));
    // The sample quantity name is passed as the suffix of the "OUTPUT DATA:" line.
    writeRecord(file, "\nOUTPUT DATA:", q.sample);
    writeRecord(file, format("\n%8s %8s   %s[%s]", "z[deg]", "a[deg]", q.sample,
                             q.sampleUnit.c_str()));
    writeRecord(file, "data:");
    // The first data row is the zenith at z = 0, a = 0, taken from zenithValue rather than from
    // the radiance array.
    writeRecord(file, format("%8.2f %8.2f   %.4e", 0.0, 0.0, computation.zenithValue * q.factor));
    if (computation.mesh) {
        const auto& samples = computation.mesh->samples;
        // Rows stop at the shorter of the mesh and the radiance array, so the array is never read
        // past its end; with no mesh only the zenith row is written.
        for (std::size_t i = 0; i < samples.size() && i < computation.radiance.size(); ++i)
            writeRecord(file, format("%8.2f %8.2f   %.4e", samples[i].zenith, samples[i].azimuth,
                                     computation.radiance[i] * q.factor));
    }
}

// The towns whose light the sky values hold: "town 'A' (city 1)" or
// "towns 'A' (city 1), 'B' (city 2)".
std::string townsOf(const LightSourceSet& set)
{
    // With count 0 the result is just "towns " with no names after it.
    std::string towns = set.count == 1 ? "town " : "towns ";
    for (int i = 0; i < set.count; ++i)
        towns += format("%s'%s' (city %d)", i > 0 ? ", " : "", set.sources[i].name.c_str(), i + 1);
    return towns;
}

// The two lines of a table that cannot be written; -1.
Status reportTableFailure(FILE* log)
{
    // Both open and finish failures of writeResults end here, so they give the same messages and
    // the same status.
    reportCannotCreate(resultFileName, log);
    reportMessage("Cannot open the output file", resultFileName, statusOutputFileFailed, log,
                  reportToBoth);
    return statusOutputFileFailed;
}

}  // namespace

// Checks values in table order, horizontal, zenith and then samples in mesh order, and returns at
// the first non-finite one. Values are checked after scaling, so a finite raw value can still be
// refused: 1e300 with dataMode 5 becomes 1e315, which overflows to infinity.
std::string findResultFault(const LightSourceSet& set, const Computation& computation)
{
    const Quantities q = quantitiesOf(set);
    // The town list is built only when a message is actually produced.
    const auto fault = [&](const std::string& quantity, double value, const std::string& unit) {
        return format("Invalid %s %g %s of the light of %s: it must be a finite number.",
                      quantity.c_str(), value, unit.c_str(), townsOf(set).c_str());
    };
    const double horizontal = computation.horizontalValue * q.factor;
    if (!std::isfinite(horizontal))
        return fault(format("horizontal value (%s on horizontal surface)", q.horizontal),
                     horizontal, q.horizontalUnit);
    const double zenith = computation.zenithValue * q.factor;
    if (!std::isfinite(zenith))
        return fault(format("zenith value (Zenith %s)", q.sample), zenith, q.sampleUnit);
    if (computation.mesh) {
        const auto& samples = computation.mesh->samples;
        // Uses the same bound as writeTable, so exactly the rows that would be written are
        // checked.
        for (std::size_t i = 0; i < samples.size() && i < computation.radiance.size(); ++i) {
            const double value = computation.radiance[i] * q.factor;
            if (!std::isfinite(value))
                return fault(format("sample value (%s at z = %.2f deg, a = %.2f deg)", q.sample,
                                    samples[i].zenith, samples[i].azimuth),
                             value, q.sampleUnit);
        }
    }
    // The empty string is the "all finite" result that writeResults tests.
    return {};
}

Status writeResults(const Configuration& configuration, const LightSourceSet& set,
                    const Computation& computation, FILE* log)
{
    Profiler::SegmentTracker segment(46);
    // The last guard of a run: a table never shows a sky value that is not a number.
    const std::string fault = findResultFault(set, computation);
    if (!fault.empty())
        return reportRefusal(log, fault);
    // An interrupted or failed write never leaves a cut table.
    Replacement table = openReplacement(resultFileName, "wt");
    if (table.file() == nullptr)
        return reportTableFailure(log);
    // The individual writes are not checked here; success depends on what finishReplacement
    // returns.
    writeTable(configuration, set, computation, table.file());
    if (!finishReplacement(table))
        return reportTableFailure(log);
    return statusOk;
}

}  // namespace pelvor
