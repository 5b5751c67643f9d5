// One run of the engine, from the command line to the last picture.
#pragma once

#include "toolkit/report.h"

namespace pelvor {

inline constexpr const char* configurationFileName = "Pelvor_v6.cfg";
inline constexpr const char* logFileName = "Pelvor_v6.log";

// Reads the configuration, runs the steps of the calculation in order until
// one fails, writes the results and pictures, and returns the run's status.
Status runDriver(int argc, char** argv);

// Seeds the main thread's 15-bit generator from the fraction of the
// millisecond timer's reading.
void seedFromTimer();

}  // namespace pelvor
