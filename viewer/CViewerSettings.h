// The viewer's module-wide settings (alarm thresholds, cold-spot search, font), read once per process.
#pragma once

#include <cstdint>
#include <string>

class CEncodedTextFile;

class CViewerSettings {
public:
    static constexpr float kDefaultAlarm4Top = -26.0F;
    static constexpr float kDefaultAlarm4Other = 2.0F;
    static constexpr float kDefaultExpandFraction = 0.025F;
    static constexpr float kDefaultCrossFraction = 0.1F;
    static constexpr std::int32_t kDefaultFontSize = 16;
    // A font face name holds at most this many characters; a longer "FontName" keeps the default.
    static constexpr std::size_t kMaxFontNameLength = 31;

    float m_fAlarm4Top = kDefaultAlarm4Top;          // g_fAlarm4Top: threshold of the top plane
    float m_fAlarm4Other = kDefaultAlarm4Other;      // g_fAlarm4Other: threshold of planes 0..4
    float m_fExpandFraction = kDefaultExpandFraction;  // g_fExpandFraction: "ExpandPercent" x 0.01
    float m_fCrossFraction = kDefaultCrossFraction;    // g_fCrossFraction: "CrossPercent" x 0.01
    std::u16string m_strFontName = u"MS Shell Dlg";  // g_strFontName
    std::int32_t m_nFontSize = kDefaultFontSize;     // g_nFontSize

    // Reads the file over the current values; false (values untouched) when it cannot be opened.
    bool ReadFile(const std::string& strPath);
    bool Read(CEncodedTextFile& file);
    // Applies one line of the file; lines that name no key or hold no '=' change nothing.
    void ApplyLine(std::u16string_view line);

    // The alarm threshold of a plane number (5 is the top plane).
    float AlarmThreshold(int nPlaneNumber) const { return nPlaneNumber == 5 ? m_fAlarm4Top : m_fAlarm4Other; }

    // PYROLAN_VIEWER_INI when set, else PyrolanViewerTank2.ini in the folder of the file that holds this
    // code (the viewer library, or the program it is linked into).
    static std::string DefaultPath();
};

// The settings of this process: read from DefaultPath() on the first call, never again.
const CViewerSettings& ViewerSettings();
