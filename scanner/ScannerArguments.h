// The tool's command line: the headless scan's own options, and everything else left to Qt.
#pragma once

#include <string>

struct ScannerArguments {
    // True when --scan or --output was given: the scan runs without a window.
    bool bHeadless = false;
    // ADDRESS:PORT and the file; empty when the option lacked its value.
    std::string strTarget;
    std::string strOutput;
};

// Only --scan and --output (each followed by its value) select the headless scan; every other argument,
// Qt's own options with one or two dashes included (--platform offscreen, -style fusion), is left for
// QApplication. An option without its value leaves its field empty, which the headless scan refuses.
ScannerArguments ParseScannerArguments(int argc, const char* const* argv);
