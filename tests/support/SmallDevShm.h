// Runs a check in a child process that sees a small /dev/shm of its own (a tmpfs mounted in new user
// and mount namespaces), so that a test can meet a full /dev/shm without filling the machine's.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace small_dev_shm_detail {

constexpr int kUnavailable = 97;

inline bool WriteFile(const char* szPath, const std::string& text)
{
    const int fd = ::open(szPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool bWritten = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return bWritten;
}

// The child keeps its user and group ids inside the new user namespace, so that it can create files.
inline bool EnterSmallDevShm(std::size_t nBytes)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return false;
    // Nothing mounted here may reach the parent's namespace.
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string options = "size=" + std::to_string(nBytes) + ",mode=1777";
    return ::mount("pyrolan-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

} // namespace small_dev_shm_detail

// Runs fnCheck in a forked child whose /dev/shm holds nBytes, and answers the text it answered, or
// "killed by signal N" when a signal ended the child. std::nullopt when this machine offers no user
// namespaces (the caller skips).
inline std::optional<std::string> RunWithSmallDevShm(std::size_t nBytes, const std::function<std::string()>& fnCheck)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::string("pipe2 failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!small_dev_shm_detail::EnterSmallDevShm(nBytes))
            ::_exit(small_dev_shm_detail::kUnavailable);
        const std::string text = fnCheck();
        const bool bWritten = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(bWritten ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::string("fork failed");
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == small_dev_shm_detail::kUnavailable)
        return std::nullopt;
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return text;
}
