// PyrolanScaner4Init: the dialog, or with --scan ADDRESS:PORT --output FILE the same scan without a window.
#include "CPyrolanScanerDlg.h"
#include "HeadlessScan.h"
#include "ScannerArguments.h"
#include "ScannerStartup.h"
#include "TimeSource.h"

#include <QApplication>
#include <iostream>

int main(int argc, char** argv)
{
    ConfigureTimeSourceFromEnvironment();
    const ScannerArguments arguments = ParseScannerArguments(argc, argv);
    if (arguments.bHeadless)
        return RunHeadlessScan(arguments.strTarget, arguments.strOutput, std::cout, std::cerr);

    QApplication application(argc, argv);
    CPyrolanScanerDlg dialog(DefaultConfigurationPath());
    if (!dialog.InitScanner())
        return 0;
    dialog.exec();
    return 0;
}
