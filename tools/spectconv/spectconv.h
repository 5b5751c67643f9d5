// Conversion of a legacy spectrum file (a "name" line, comment lines and lines
// of wavelength and relative emission) into a tabulated-function document.
#pragma once

#include <string>

namespace pelvor::tools {

// Writes the tabulated-function document of `inputName` to `outputName`;
// reports a file that cannot be opened, read whole or written on the console
// and returns; an old output is replaced only by a document written whole.
void Convert(const std::string& inputName, const std::string& outputName);

}  // namespace pelvor::tools
