// PyrolanModbusMapDoc: prints docs/modbus.md as the register map's table makes it; with --check FILE
// it answers 1 when FILE differs (the test that keeps the document true), with --write FILE it renews it.
#include "ModbusRegisterMap.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    const std::string strText = ModbusMap::Markdown();
    if (argc == 1) {
        std::fwrite(strText.data(), 1, strText.size(), stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::string strFile;
        if (std::FILE* pFile = std::fopen(argv[2], "rb")) {
            char buffer[4096];
            std::size_t nRead = 0;
            while ((nRead = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
                strFile.append(buffer, nRead);
            std::fclose(pFile);
        }
        if (strFile == strText)
            return 0;
        std::fprintf(stderr, "%s differs from the register map; renew it with: PyrolanModbusMapDoc --write %s\n", argv[2],
                     argv[2]);
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
        file << strText;
        return file.good() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: PyrolanModbusMapDoc [--check FILE | --write FILE]\n");
    return 2;
}
