// Locale-free numbers: the C library's own readers and printf, given the "C" locale explicitly, so
// that the rules stay exactly those of atoi / atof / printf while Qt applications adopt the user's
// locale (a decimal comma under ru_RU.UTF-8).
#include "NumberText.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <utility>

namespace {

locale_t CLocale()
{
    // glibc answers its built-in C locale object here; it is never freed.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Sets the C locale for this thread only (other threads and the program's locale are untouched).
class CThreadCLocale {
public:
    CThreadCLocale() : m_previous(::uselocale(CLocale())) {}
    ~CThreadCLocale() { ::uselocale(m_previous); }
    CThreadCLocale(const CThreadCLocale&) = delete;
    CThreadCLocale& operator=(const CThreadCLocale&) = delete;

private:
    locale_t m_previous;
};

// The readers need a terminated text; short ones stay on the stack.
template <class Reader>
auto ReadTerminated(std::string_view text, Reader reader)
{
    char local[128];
    std::string heap;
    const char* sz = local;
    if (text.size() < sizeof(local)) {
        text.copy(local, text.size());
        local[text.size()] = '\0';
    } else {
        heap.assign(text);
        sz = heap.c_str();
    }
    char* pEnd = nullptr;
    const auto value = reader(sz, &pEnd);
    return std::make_pair(value, static_cast<std::size_t>(pEnd - sz));
}

} // namespace

std::int32_t ReadInt32(std::string_view text)
{
    const long long nValue =
        ReadTerminated(text, [](const char* sz, char** pEnd) { return ::strtoll_l(sz, pEnd, 10, CLocale()); }).first;
    if (nValue > INT32_MAX)
        return INT32_MAX;
    if (nValue < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(nValue);
}

double ReadDouble(std::string_view text, std::size_t* pnUsed)
{
    const auto [dValue, nUsed] =
        ReadTerminated(text, [](const char* sz, char** pEnd) { return ::strtod_l(sz, pEnd, CLocale()); });
    if (pnUsed != nullptr)
        *pnUsed = nUsed;
    return dValue;
}

float ReadFloat(std::string_view text, std::size_t* pnUsed)
{
    const auto [fValue, nUsed] =
        ReadTerminated(text, [](const char* sz, char** pEnd) { return ::strtof_l(sz, pEnd, CLocale()); });
    if (pnUsed != nullptr)
        *pnUsed = nUsed;
    return fValue;
}

int FormatTextV(char* pBuffer, std::size_t nSize, const char* szFormat, va_list args)
{
    const CThreadCLocale cLocale;
    return std::vsnprintf(pBuffer, nSize, szFormat, args);
}

int FormatTextWV(wchar_t* pBuffer, std::size_t nSize, const wchar_t* szFormat, va_list args)
{
    const CThreadCLocale cLocale;
    return std::vswprintf(pBuffer, nSize, szFormat, args);
}

std::string ErrorText(int nError) { return ::strerror_l(nError, CLocale()); }

std::string FormatText(const char* szFormat, ...)
{
    char local[256];
    va_list args;
    va_start(args, szFormat);
    const int n = FormatTextV(local, sizeof(local), szFormat, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof(local))
        return std::string(local, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, szFormat);
    FormatTextV(text.data(), text.size(), szFormat, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}
