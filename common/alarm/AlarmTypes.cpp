/*
 * Converts alarm types and events to their bus names and back by position in two fixed tables,
 * whose order must match the enums' numbering.
 */
#include "AlarmTypes.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 2> kTypeNames{"cold", "nodata"};
constexpr std::array<std::string_view, 4> kEventNames{"raised", "deepened", "cleared", "acknowledged"};

} // namespace

std::string_view AlarmTypeName(eAlarmType type)
{
    const auto n = static_cast<std::size_t>(type);
    // Out of range answers an empty view: type 1 gives "nodata", type 7 gives "".
    return n < kTypeNames.size() ? kTypeNames[n] : std::string_view{};
}

std::string_view AlarmEventName(eAlarmEvent event)
{
    const auto n = static_cast<std::size_t>(event);
    return n < kEventNames.size() ? kEventNames[n] : std::string_view{};
}

std::optional<eAlarmType> ParseAlarmType(std::string_view name)
{
    // Exact, case-sensitive match: "nodata" gives NoData, "NoData" gives nullopt.
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name)
            return static_cast<eAlarmType>(i);
    return std::nullopt;
}

std::optional<eAlarmEvent> ParseAlarmEvent(std::string_view name)
{
    for (std::size_t i = 0; i < kEventNames.size(); ++i)
        if (kEventNames[i] == name)
            return static_cast<eAlarmEvent>(i);
    return std::nullopt;
}
