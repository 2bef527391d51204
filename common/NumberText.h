// Numbers in the system's own texts, read and written the same way whatever locale the program runs
// in: instrument answers, configuration and CSV files, log lines and messages; and the C library's
// error texts that those lines and messages quote.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// As atoi reads in the C locale: leading white space, an optional sign, decimal digits up to the first
// other character; no digits give 0. Values beyond 32 bits saturate.
std::int32_t ReadInt32(std::string_view text);
// As strtod / strtof read in the C locale (decimal point '.', fraction, exponent, also inf, nan and hex
// forms); no number gives 0. *pnUsed, when given, receives the characters read (0 without a number).
double ReadDouble(std::string_view text, std::size_t* pnUsed = nullptr);
float ReadFloat(std::string_view text, std::size_t* pnUsed = nullptr);

// printf / vsnprintf / vswprintf with the C locale's decimal point, e.g. "%.3f" gives "0.250".
std::string FormatText(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
int FormatTextV(char* pBuffer, std::size_t nSize, const char* szFormat, va_list args)
    __attribute__((format(printf, 3, 0)));
int FormatTextWV(wchar_t* pBuffer, std::size_t nSize, const wchar_t* szFormat, va_list args);

// strerror of the C locale ("No such file or directory"), not of the program's LC_MESSAGES.
std::string ErrorText(int nError);
