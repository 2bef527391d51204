// What the web program's parts hand each other: a message pushed to the page over its WebSocket, and
// the answer to an API request.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

// One WebSocket message: JSON text, or a binary plane frame (see docs/web.md).
struct WebMessage {
    bool bBinary = false;
    QByteArray data;
};
using WebMessages = std::vector<std::shared_ptr<const WebMessage>>;

struct WebResponse {
    int nStatus = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
};
// Called once per request, on any thread.
using WebRespond = std::function<void(WebResponse)>;
