// Test entry point: every suite runs in a fixed time zone unless it sets its own, and in the locale
// that PYROLAN_TEST_LOCALE names, if any.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>

namespace {

// Takes the locale as a Qt application takes it, from the environment; LC_ALL stays exported, so the
// programs the tests start (the server through the bus) run in it too. A locale that cannot be loaded
// fails the whole run: passing in the C locale instead would prove nothing. LOCPATH names the build's
// own locales also for tests that switch to ru_RU.UTF-8 themselves.
bool EnterTestLocale()
{
    ::setenv("LOCPATH", PYROLAN_TEST_LOCPATH, 0);
    const char* const szLocale = std::getenv("PYROLAN_TEST_LOCALE");
    if (szLocale == nullptr || *szLocale == '\0')
        return true;
    ::setenv("LC_ALL", szLocale, 1);
    if (std::setlocale(LC_ALL, "") != nullptr)
        return true;
    std::fprintf(stderr,
                 "FATAL: the locale %s cannot be loaded (LOCPATH=%s). It is compiled into the build folder by "
                 "the target pyrolan_test_locale from the Debian package \"locales\" (scripts/install-deps.sh).\n",
                 szLocale, std::getenv("LOCPATH"));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("TZ", "Europe/Berlin", 0);
    ::tzset();
    ::testing::InitGoogleMock(&argc, argv);
    if (!EnterTestLocale())
        return 1;
    return RUN_ALL_TESTS();
}
