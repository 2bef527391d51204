/*
 * Chooses the configuration path: environment value first, then beside the program, then
 * installed.
 */
#include "ConfigFilePath.h"

#include <filesystem>
#include <system_error>

std::string ChooseConfigPath(const char* szEnvironment, const std::string& strBeside, const std::string& strInstalled)
{
    if (szEnvironment != nullptr && *szEnvironment != '\0')
        return szEnvironment;
    std::error_code error;
    // A failed existence check counts as absent instead of throwing.
    if (std::filesystem::exists(strBeside, error) || !std::filesystem::exists(strInstalled, error))
        return strBeside;
    return strInstalled;
}
