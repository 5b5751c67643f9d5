// Conversion of a legacy light-source file (".cty": metadata lines, comment
// lines and vertex lines of latitude and longitude) into a light-source
// document with the root element "city".
#pragma once

#include <string>

namespace pelvor::tools {

// Writes the light-source document of `inputName` to `outputName`; reports a
// file that cannot be opened, read whole or written on the console and
// returns. An old output is replaced only by a document written whole.
void Convert(const std::string& inputName, const std::string& outputName);

}  // namespace pelvor::tools
