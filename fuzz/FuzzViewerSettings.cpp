// Fuzz target: the viewer's settings reader on arbitrary file content.
#include "CViewerSettings.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once per process; the process id in the name keeps fuzzing processes that run side by
    // side from writing the same file.
    static const std::string path = "/tmp/pyrolan-fuzz-viewer-settings-" + std::to_string(::getpid()) + ".ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    CViewerSettings settings;
    // Only a file that was read is checked: its font name must keep within the limit.
    if (settings.ReadFile(path) && settings.m_strFontName.size() > CViewerSettings::kMaxFontNameLength)
        __builtin_trap();
    return 0;
}
