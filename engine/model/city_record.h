// A light source (a town) as the light-source documents describe it, and the
// reader that fills one from a "city" element and the documents it includes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/function1d.h"
#include "toolkit/include_chain.h"
#include "toolkit/markup.h"
#include "toolkit/polygon.h"

namespace pelvor {

// A named emission spectrum: x wavelength in nm, y relative spectral emission.
struct Spectrum {
    std::string name = "<no name>";
    Function1D function;
    // The first keypoint (wavelength nm, value), in ascending wavelength, of the
    // document that built `function` whose wavelength or value is not a finite
    // number; none when every keypoint is finite. The preparation refuses such a town.
    std::optional<std::pair<double, double>> nonFiniteKeypoint;

    Spectrum() = default;
    Spectrum(const Spectrum&) = default;
    Spectrum& operator=(const Spectrum&) = default;
    // A move takes the name but copies the table: the moved-from spectrum keeps its values.
    Spectrum(Spectrum&& other);
    Spectrum& operator=(Spectrum&& other);
    ~Spectrum() = default;
};

// One light source as read from the documents. Copies are deep; a move moves
// the strings, the polygon's vertex and edge lists and the source-file list,
// and copies the spectrum's table (see Spectrum).
struct CityRecord {
    std::string name;
    std::string country;
    std::string shortName;
    std::string shortCountry;
    std::uint32_t population = 0;  // inhabitants
    Polygon polygon;               // outline in degrees: x longitude, y latitude
    std::int32_t fluxId = 0;       // unit of totalFlux: 0 watts, 1 lumens
    double reflection = 0.15;      // share of the light that the ground reflects
    double uplight = 0.15;         // share of the light sent directly upwards
    double totalFlux = 0.0;        // total flux, in the unit of fluxId
    Spectrum spectrum;
    std::vector<std::string> sourceFiles;  // the caller's entries, then every include read
};

// Reads the "city" element `element` (any case) into `record`, which the caller
// has prepared, following its "file", "load" and "link" includes depth-first.
// Include paths are relative to the working folder, every '\' read as '/'.
// The element's includes, its spectra's among them, draw on one budget
// (include_chain.h): they nest at most maxIncludeDepth deep in each kind of
// document and open at most maxIncludeReads files; an include of a document
// already open in its chain, or past a bound on the includes, is reported and
// fails the read.
// True when everything was read without failure; the record is changed in place
// also when the read fails. Reports nothing else but the documents that the
// markup reader refuses.
bool readCityRecord(CityRecord& record, const Node& element);

// The same, for an element whose includes draw on `budget`, the budget of
// every element of its configuration; the documents that earlier elements
// read are shared with it.
bool readCityRecord(CityRecord& record, const Node& element, IncludeBudget& budget);

}  // namespace pelvor
