// The alarm rules of the server: the cold-spot search of each plane and what keeps alarms from
// chattering, read from "PyrolanAlarms.ini" beside the server's configuration file. A missing file
// means every default; the defaults of the search equal the viewer's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CAlarmSettings {
public:
    float m_fAlarm4Top = -26.0F;        // "Alarm4Top": threshold of the top plane (plane 5), °C
    float m_fAlarm4Other = 2.0F;        // "Alarm4Other": threshold of planes 0..4, °C
    float m_fExpandFraction = 0.025F;   // "ExpandPercent" x 0.01: widening of cold areas
    float m_fDeadband = 0.5F;           // "Deadband": an area clears once warmer than threshold + this, °C
    std::int32_t m_nPersistence = 3;    // "Persistence": traces in a row an area is seen before it is raised
    float m_fDeepenStep = 1.0F;         // "DeepenStep": fall of the lowest value since the last row, °C
    // "NoDataSeconds": a plane unrenewed this long is "no data"; three rounds of an instrument that
    // renews each plane every 40 s, so that one missed trace raises nothing.
    std::int32_t m_nNoDataSeconds = 120;
    std::string m_strJournalFolder;     // "JournalFolder": empty means the server's state folder
    std::int32_t m_nRetentionDays = 3653;  // "RetentionDays": journal rows older than this are removed

    // The threshold of a plane number (5 is the top plane).
    float Threshold(int nPlane) const { return nPlane == 5 ? m_fAlarm4Top : m_fAlarm4Other; }

    // Reads the file over the defaults. A missing file is no error. Lines it cannot use (unknown key,
    // bad or out-of-range number) keep that value's default and add a message to vErrors.
    void ReadFile(const std::string& strPath, std::vector<std::string>& vErrors);
    // The same for the file's text (UTF-8, "key=value" lines, ';' or '#' comments, numbers locale-free).
    void Read(std::string_view text, std::vector<std::string>& vErrors);

    // "PyrolanAlarms.ini" in the folder of the server's configuration file.
    static std::string PathBeside(const std::string& strConfigPath);
};
