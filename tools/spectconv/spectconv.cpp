/*
 * Reads a spectrum file through a Conversion and writes a tabulated-function document. A line
 * holding "name" becomes a name element, and any other line holding '#' is copied unchanged. A
 * line starting with two numbers becomes a keypoint, and the first of these is preceded once by a
 * linear interpolation element. Any other line is dropped.
 */
#include "spectconv/spectconv.h"

#include "common/batch_driver.h"
#include "common/legacy_text.h"

namespace pelvor::tools {

void Convert(const std::string& inputName, const std::string& outputName)
{
    Conversion conversion(inputName, outputName);
    if (!conversion.isOpen())
        return;
    std::ostream& output = conversion.output();

    bool interpolationWritten = false;
    std::string line;
    while (conversion.readLine(line)) {
        // "name" anywhere, comments included; the value starts one character after it.
        if (const std::size_t at = line.find("name"); at != std::string::npos) {
            output << "\n<name>\n" << valueFrom(line, at + 5) << "\n</name>\n\n";
            continue;
        }
        if (line.find('#') != std::string::npos) {
            output << line << '\n';
            continue;
        }
        double key = 0;    // wavelength, nm
        double value = 0;  // relative spectral emission
        if (!readTwoNumbers(line, key, value))
            continue;
        if (!interpolationWritten) {
            output << "\n<interpolation>\nlinear\n</interpolation>\n\n";
            interpolationWritten = true;
        }
        output << "<keypoint>\n<key>" << key << "</key> <value>" << value
               << "</value>\n</keypoint>\n\n";
    }
    // finish reports its own failure on the console, so its result needs no check here.
    conversion.finish();
}

}  // namespace pelvor::tools
