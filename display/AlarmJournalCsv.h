// The alarm journal's rows as a CSV file (RFC 4180): a header row, then a row per journal row; fields
// quoted where they hold a comma, a quote or a line break; lines end with CR LF; UTF-8 without a byte
// order mark; numbers with a decimal point whatever the locale.
#pragma once

#include "AlarmBusValues.h"

#include <QByteArray>

// Columns: time (ISO 8601, local with its offset), tank and plane as the bus numbers them, the plane's
// name, alarm id, type and event as the bus names them, lowest value (°C, empty for none), position
// x and y (m), area (m²), threshold (°C), and for acknowledgements the user's uid, login and comment.
QByteArray AlarmJournalCsv(const AlarmRowList& vRows);
