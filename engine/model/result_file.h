// The run's result table "Pelvor_v6.dat": the settings and light sources of
// the run, the horizontal and zenith values and one row per sky sample.
#pragma once

#include "toolkit/report.h"

#include <cstdio>
#include <string>

namespace pelvor {

struct Configuration;
struct LightSourceSet;
struct Computation;

inline constexpr const char* resultFileName = "Pelvor_v6.dat";

// Writes the result table into the working folder; 0, or -1 when the file
// cannot be created or written whole (reported to the console and the log),
// or -3, with no table, when a value to be written is not finite
// (findResultFault, reported likewise).
// The table is written under a temporary name beside it and replaces an old
// table only when every write and the close succeeded; otherwise the old table
// stays as it was and the temporary file is removed.
Status writeResults(const Configuration& configuration, const LightSourceSet& set,
                    const Computation& computation, FILE* log);

// The refusal of a run whose horizontal value, zenith value or sample value,
// as the table would show it (data-mode factor applied), is not a finite
// number: the quantity, the value and the towns whose light it holds; empty
// when every one is finite. The ratio may be 0/0 and is not checked.
std::string findResultFault(const LightSourceSet& set, const Computation& computation);

// The header sections of the table, written to `file`.
void writeSourceTypeReport(FILE* file, const LightSourceSet& set);
void writeAtmosphereReport(const Configuration& configuration, const LightSourceSet& set,
                           FILE* file);
void writeLightSourceReport(const LightSourceSet& set, FILE* file);

}  // namespace pelvor
