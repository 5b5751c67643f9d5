#include "common/batch_driver.h"

#include "common/platform.h"

#include <iostream>

namespace pelvor::tools {

namespace {

// The part after the last '.', or the whole name when it holds none.
std::string extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

int runFolderBatch(ConvertFunction convert)
{
    // The listing is taken before any conversion: outputs of this run stay out of it.
    for (const std::string& name : get_all_files_names_within_folder(".")) {
        if (extensionOf(name) == "exe")
            continue;
        const std::string outputName = name + ".xml";
        std::cout << name << " ---> " << outputName << '\n';
        convert(name, outputName);
    }
    std::cout << std::flush;
    return 0;
}

bool openConversion(const std::string& inputName, const std::string& outputName,
                    std::ifstream& input, std::ofstream& output)
{
    input.open(inputName);
    if (!input) {
        std::cout << "----------- Error read from " << inputName;
        return false;
    }
    output.open(outputName, std::ios::out | std::ios::trunc);
    if (!output) {
        std::cout << "----------- Error write to " << outputName;
        return false;
    }
    return true;
}

}  // namespace pelvor::tools
