// HRESULTs to bus errors and back: the four common failures by name, every other one by its number.
#pragma once

#include "HResult.h"

#include <QString>

// The error name for a failing HRESULT.
QString BusErrorName(HRESULT hr);
// The error message: the HRESULT as 0x%08X, then its name where it has one.
QString BusErrorMessage(HRESULT hr);

// The HRESULT of an error reply. Errors of the broker come back as they were sent; errors of the bus
// itself (no server, no answer, unknown method) become the HRESULT a component runtime would answer.
HRESULT HResultFromBusError(const QString& strName, const QString& strMessage);
