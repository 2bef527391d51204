// Fuzz target: raw bytes from a Modbus client, fed through a socket pair to the gateway's request
// handler, which must answer or close without reading or writing out of bounds and without blocking.
#include "CModbusSession.h"
#include "CRegisterImage.h"
#include "DebugOutput.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const CRegisterImage& Image()
{
    static const CRegisterImage image = [] {
        SetDebugOutputSink([](std::string_view) {}, false);
        GatewaySnapshot snapshot;
        snapshot.eStatus = eGatewayStatus_Live;
        snapshot.nTanks = 1;
        snapshot.nPlanes = 1;
        snapshot.aSlots[0].ComputeFromImage({1.0F, 2.0F, 3.0F, -300.0F}, 2, 2);
        snapshot.aSlots[0].bPresent = true;
        return CRegisterImage(snapshot);
    }();
    return image;
}

void Drain(int nSocket)
{
    std::uint8_t buffer[4096];
    while (::recv(nSocket, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // More than fits the socket pair's buffers in one go says nothing new.
    if (size > 8192)
        return 0;
    const CRegisterImage& image = Image();
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sockets) != 0)
        return 0;
    if (size > 0 && ::send(sockets[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        return 0;
    }
    ::shutdown(sockets[1], SHUT_WR);
    {
        CModbusSession session(sockets[0], "fuzz", 1, 0);
        // Each turn answers up to kMaxRequestsPerTurn requests of at least 8 bytes; a partial request
        // at the end stays unanswered for good.
        const std::size_t nTurns = size / (8 * CModbusSession::kMaxRequestsPerTurn) + 2;
        for (std::size_t i = 0; i < nTurns && session.OnReadable(image, 0); ++i)
            Drain(sockets[1]);
    }
    Drain(sockets[1]);
    ::close(sockets[1]);
    return 0;
}
