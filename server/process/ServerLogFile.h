// The server log's destination: standard error, or the file that PYROLAN_SERVER_LOG names.
#pragma once

inline constexpr const char* kServerLogVariable = "PYROLAN_SERVER_LOG";

// When PYROLAN_SERVER_LOG names a file, standard error is pointed at it (opened for appending,
// created with mode 0644), so that the log of a server started by the bus lands there whatever the
// bus does with the output of the programs it starts. Without the variable, or when the file cannot
// be opened, standard error stays as it is (the failure is logged there). Call before anything logs.
void OpenServerLogFromEnvironment();
