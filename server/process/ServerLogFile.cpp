// Redirection of standard error into the file that PYROLAN_SERVER_LOG names.
#include "ServerLogFile.h"

#include "DebugPrint.h"
#include "NumberText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void OpenServerLogFromEnvironment()
{
    const char* szPath = std::getenv(kServerLogVariable);
    if (szPath == nullptr || *szPath == '\0')
        return;
    const int fd = ::open(szPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        DebugPrint("PyrolanServer: %s=%s cannot be opened: %s (errno %d); the log stays on standard error\n",
                   kServerLogVariable, szPath, ErrorText(error).c_str(), error);
        return;
    }
    // Standard error keeps no close-on-exec flag, as before.
    if (fd == STDERR_FILENO) {
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}
