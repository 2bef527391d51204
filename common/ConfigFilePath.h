// Where a program of the system finds its configuration file: named by its environment variable, beside
// the program, or where the installation put it.
#pragma once

#include <string>

// szEnvironment when set and not empty, else strBeside when it exists, else strInstalled when it
// exists, else strBeside (whose absence the reader then logs).
std::string ChooseConfigPath(const char* szEnvironment, const std::string& strBeside, const std::string& strInstalled);
