// Recognition of the headless scan's options on the tool's command line.
#include "ScannerArguments.h"

#include <string_view>

ScannerArguments ParseScannerArguments(int argc, const char* const* argv)
{
    ScannerArguments arguments;
    // Index 0 is the program name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string* pValue = nullptr;
        if (argument == "--scan")
            pValue = &arguments.strTarget;
        else if (argument == "--output")
            pValue = &arguments.strOutput;
        if (pValue == nullptr)
            continue;
        arguments.bHeadless = true;
        // The next argument is taken as the value whatever it is, so "--scan --output f" makes
        // strTarget "--output" and skips "f". A repeated option keeps its last value.
        if (i + 1 < argc)
            *pValue = argv[++i];
        else
            pValue->clear();
    }
    return arguments;
}
