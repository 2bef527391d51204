// The tool's command line: which arguments select the headless scan and which are left for Qt.
#include "ScannerArguments.h"

#include <vector>

#include <gtest/gtest.h>

TEST(TheScannerArguments, SelectTheHeadlessScanOnlyThroughItsOwnOptions)
{
    struct Case {
        std::vector<const char*> args;
        bool bHeadless;
        const char* target;
        const char* output;
    };
    const Case cases[] = {
        {{}, false, "", ""},
        // Qt's own options, with one dash or two, open the dialog.
        {{"--platform", "offscreen"}, false, "", ""},
        {{"-platform", "offscreen", "--style", "fusion"}, false, "", ""},
        {{"--reverse", "--unknown"}, false, "", ""},
        {{"--scan", "127.0.0.1:31850", "--output", "out.ini"}, true, "127.0.0.1:31850", "out.ini"},
        {{"--platform", "offscreen", "--output", "out.ini", "--scan", "127.0.0.1:1"}, true, "127.0.0.1:1", "out.ini"},
        // Either option alone, or one without its value, still selects the scan, which then refuses.
        {{"--output", "out.ini"}, true, "", "out.ini"},
        {{"--output", "out.ini", "--scan"}, true, "", "out.ini"},
        // Only the exact spellings count.
        {{"--scan=127.0.0.1:1", "-scan", "127.0.0.1:1"}, false, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"PyrolanScaner4Init"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const ScannerArguments arguments = ParseScannerArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(arguments.bHeadless, c.bHeadless);
        EXPECT_EQ(arguments.strTarget, c.target);
        EXPECT_EQ(arguments.strOutput, c.output);
    }
}
