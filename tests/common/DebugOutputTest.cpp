/*
 * Checks that DebugOutputWrite still delivers its whole line, exactly once, when a signal hits the
 * writer thread while stderr is full. The test points stderr at a pipe, fills the pipe, starts a
 * writer thread, signals it, drains the filler and compares what is left.
 */
#include "DebugOutput.h"
#include "SignalInterrupter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(TheDebugOutput, WritesTheWholeLineWhenASignalInterruptsTheWrite)
{
    CSignalInterrupter signals;
    ASSERT_TRUE(signals.Installed());

    // Standard error becomes a full pipe, so the line's write blocks until the test reads.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Keeps the real stderr so it can be restored after the test.
    const int nSavedError = ::dup(STDERR_FILENO);
    ASSERT_GE(nSavedError, 0);
    ::dup2(fds[1], STDERR_FILENO);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::size_t nFilled = 0;
    const char block[4096] = {};
    // Writes 4096-byte blocks and then single bytes in non-blocking mode until the pipe refuses
    // more, counting each byte in nFilled. Blocking mode is then restored so the writer's write
    // waits.
    for (std::size_t size : {sizeof(block), std::size_t{1}}) {
        ssize_t n = 0;
        while ((n = ::write(fds[1], block, size)) > 0)
            nFilled += static_cast<std::size_t>(n);
    }
    ::fcntl(fds[1], F_SETFL, 0);

    std::thread writer([] { DebugOutputWrite("12:00:00.000: interrupted line\n"); });
    EXPECT_TRUE(signals.Interrupt(writer.native_handle()));
    char buffer[4096];
    // Reads back exactly the filler, so whatever remains can only be the line.
    for (std::size_t nDrained = 0; nDrained < nFilled;) {
        const ssize_t n = ::read(fds[0], buffer, std::min(sizeof(buffer), nFilled - nDrained));
        ASSERT_GT(n, 0);
        nDrained += static_cast<std::size_t>(n);
    }
    writer.join();
    ::dup2(nSavedError, STDERR_FILENO);
    ::close(nSavedError);
    ::close(fds[1]);
    std::string strRest;
    for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;)
        strRest.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(strRest, "12:00:00.000: interrupted line\n");
}

} // namespace
