// The engine's command line (the kind of light source and the scale of the
// reported values) and the fixed header that opens every log.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pelvor {

struct LightSourceSet;

// Reads the options "-source_type" and "-data_mode" (or their upper-case
// forms) into `set`. `sourceTypeNotGiven` becomes 0 once a listed source type
// is read, else it stays 1. Names and values match exactly, case included;
// every argument is examined as a possible option name, so later options win.
void parseCommandLine(LightSourceSet& set, int argc, const char* const* argv,
                      std::int32_t& sourceTypeNotGiven);

// Writes the log header to the console and, when `log` is open, to the log;
// it ends with the usage block when no valid source type was given.
void writeLogHeader(FILE* log, const char* programPath, std::int32_t sourceTypeNotGiven);

}  // namespace pelvor
