/*
 * Reads one "city" element of a parsed document into a CityRecord: names, country, population,
 * boundary polygon, spectrum, reflection, uplight, total flux and flux id. Children named file,
 * load or link pull in another file, whose first element is read into the same record one level
 * deeper. Those includes and the spectrum loads draw on one IncludeBudget. The read fails on a
 * non-city element, a failed include or a failed spectrum load.
 */
#include "model/city_record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "toolkit/function_document.h"
#include "toolkit/text.h"

namespace pelvor {

// Only the name is moved; function and nonFiniteKeypoint are initialised from other as named
// lvalues.
Spectrum::Spectrum(Spectrum&& other)
    : name(std::move(other.name)), function(other.function),
      nonFiniteKeypoint(other.nonFiniteKeypoint)
{
}

Spectrum& Spectrum::operator=(Spectrum&& other)
{
    name = std::move(other.name);
    function = other.function;
    nonFiniteKeypoint = other.nonFiniteKeypoint;
    return *this;
}

namespace {

// A fold over the names: true when the node matches any of them, ignoring case, so named(child,
// "vertices", "values") accepts either.
template <typename... Names>
bool named(const Node& node, const Names*... names)
{
    return (equalsIgnoreCase(node, names) || ...);
}

// Replaces the polygon's vertices by those of a "polygon" element.
void readPolygon(Polygon& polygon, const Node& element)
{
    // Clearing first makes a later polygon element replace the vertices rather than append to
    // them.
    polygon.points.clear();
    polygon.edges.clear();
    for (const Node& child : element.children) {
        if (named(child, "vertex")) {
            // NaN marks a coordinate still unread; a vertex whose x or y stays NaN after reading
            // is skipped.
            double x = std::numeric_limits<double>::quiet_NaN();
            readChildValue(child, x, "x", "longitude");
            if (std::isnan(x))
                continue;
            double y = std::numeric_limits<double>::quiet_NaN();
            readChildValue(child, y, "y", "latitude");
            if (std::isnan(y))
                continue;
            polygon.points.push_back(Vector2{x, y});
        } else if (named(child, "vertices", "values")) {
            // Pairs are taken from the text until next reports no more.
            NumberPairs lines(child.text);
            double x = 0;
            double y = 0;
            while (lines.next(x, y))
                polygon.points.push_back(Vector2{x, y});
        }
    }
    // Runs once, after every vertex is in place and with the edges emptied above.
    polygon.update();
}

// The first keypoint whose wavelength or value is not a finite number.
std::optional<std::pair<double, double>> firstNonFinite(const std::map<double, double>& keypoints)
{
    // Keypoints are visited in the map's key order, and the first bad one in that order is
    // returned.
    for (const auto& [key, value] : keypoints)
        if (!std::isfinite(key) || !std::isfinite(value))
            return std::pair {key, value};
    return std::nullopt;
}

// The part of `path` behind its last separator, the whole path when it has none.
std::string lastComponent(const std::string& path)
{
    // Only '/' counts as a separator: "data/spectra/a.xml" gives "a.xml".
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One read of a light-source element with everything it includes; the
// includes of its spectra draw on the same budget.
class CityReader {
public:
    CityReader(CityRecord& record, IncludeBudget& budget) : record_(record), includes_(budget) {}

    bool read(const Node& element, int depth)
    {
        // A non-city element is refused without touching the record.
        if (!equalsIgnoreCase(element, "city"))
            return false;
        // Starts true, so an element with no spectrum still reads successfully; once false it
        // stays false, so the result is false exactly when a spectrum load failed.
        bool spectrumRead = true;
        for (const Node& child : element.children) {
            if (named(child, "file", "load", "link")) {
                // A failed include ends the read at once, leaving the fields set so far in the
                // record.
                if (!include(child.text, depth))
                    return false;
            } else if (named(child, "name")) {
                record_.name = child.text;
            } else if (named(child, "shortName")) {
                record_.shortName = child.text;
            } else if (named(child, "country")) {
                record_.country = child.text;
            } else if (named(child, "shortCountry")) {
                record_.shortCountry = child.text;
            } else if (named(child, "population")) {
                record_.population = static_cast<std::uint32_t>(getInt(child));
            } else if (named(child, "polygon")) {
                readPolygon(record_.polygon, child);
            } else if (named(child, "spectrum")) {
                // Once a spectrum has failed, later ones are not loaded.
                if (spectrumRead) {
                    Function1D::Builder builder(record_.spectrum.function);
                    // The spectrum's own includes spend the same budget as the city's includes.
                    spectrumRead = loadFunction(record_.spectrum.name, child.text, builder, includes_.budget());
                    record_.spectrum.nonFiniteKeypoint = firstNonFinite(builder.keypoints);
                }
            } else if (named(child, "reflection")) {
                record_.reflection = getDouble(child);
            } else if (named(child, "uplight")) {
                record_.uplight = getDouble(child);
            } else if (named(child, "totalFlux", "totalPower")) {
                record_.totalFlux = getDouble(child);
            } else if (named(child, "radiativeCharacteristics", "source_radiative_characteristics",
                             "fluxID")) {
                // Any value other than 1 becomes 0.
                record_.fluxId = getInt(child) == 1 ? 1 : 0;
            }
        }
        return spectrumRead;
    }

private:
    // Reads the first element of the file that an include names into the record.
    bool include(const std::string& written, int depth)
    {
        const std::string path = includePath(written);
        {
            const IncludeChain::Include included = includes_.open(path, depth, false);
            // Fails when the file is not read, holds no element, or its element fails to read one
            // level deeper.
            if (included.outcome() != IncludeChain::Opened::read || included.nodes().empty()
                || !read(included.nodes().front(), depth + 1))
                return false;
        }
        // Recorded only after a successful read; nested includes push first, so deeper files
        // precede the files that include them.
        record_.sourceFiles.push_back(lastComponent(path));
        return true;
    }

    CityRecord& record_;
    IncludeChain includes_;
};

}  // namespace

bool readCityRecord(CityRecord& record, const Node& element)
{
    // Each call without a budget gets a fresh one.
    IncludeBudget budget;
    return readCityRecord(record, element, budget);
}

bool readCityRecord(CityRecord& record, const Node& element, IncludeBudget& budget)
{
    // startElement runs before every read that uses the budget.
    budget.startElement();
    return CityReader(record, budget).read(element, 0);
}

}  // namespace pelvor
