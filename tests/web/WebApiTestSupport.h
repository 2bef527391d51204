// Asks the web API and waits for its answer, running the event loop the journal's bus answer needs.
#pragma once

#include "CWebApi.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>

// The answers of questions asked, as they come on whatever thread.
class WebAnswers {
public:
    // The callback may run on another thread, so it appends under the mutex; it holds this, so the
    // WebAnswers must outlive every call.
    WebRespond Respond()
    {
        return [this](WebResponse response) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vAnswers.push_back(std::move(response));
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vAnswers.size();
    }
    // The nth answer, once it has come.
    std::optional<WebResponse> Wait(std::size_t n)
    {
        // Events are processed while waiting, since some answers arrive only through the event
        // loop; after 20 seconds it gives up with no value.
        const bool bCame = WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return Count() > n;
            },
            std::chrono::milliseconds(20000));
        // The lock is taken again before reading, as the callback may still be appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!bCame)
            return std::nullopt;
        return m_vAnswers[n];
    }

private:
    std::mutex m_mutex;
    std::vector<WebResponse> m_vAnswers;
};

// One question, one answer: a timeout is recorded as a failure and yields status 0 with an empty
// body.
inline WebResponse Ask(CWebApi& api, const QString& strPath, const QString& strQuery,
                       const QString& strClient = QStringLiteral("client"))
{
    WebAnswers answers;
    api.Get(strPath, QUrlQuery(strQuery), strClient, answers.Respond());
    std::optional<WebResponse> response = answers.Wait(0);
    EXPECT_TRUE(response.has_value()) << strPath.toStdString() << "?" << strQuery.toStdString();
    return response.value_or(WebResponse{0, {}, {}});
}

// A body that is not a JSON object gives an empty object, so any key reads as empty.
inline QJsonObject JsonOf(const WebResponse& response) { return QJsonDocument::fromJson(response.body).object(); }

// A frame's header and temperatures.
struct WebFrame {
    QJsonObject header;
    std::vector<float> vCells;
};

// The layout is a 4-byte header length in host byte order, the JSON header, padding to a multiple
// of four, then 4-byte floats; anything short or uneven gives an empty frame.
inline WebFrame FrameOf(const QByteArray& data)
{
    WebFrame frame;
    std::uint32_t nJson = 0;
    if (data.size() < 4)
        return frame;
    std::memcpy(&nJson, data.constData(), 4);
    // A header of 10 bytes pads to 12, so the cells start at byte 16.
    const qsizetype nStart = 4 + ((static_cast<qsizetype>(nJson) + 3) & ~qsizetype{3});
    if (nStart > data.size() || (data.size() - nStart) % 4 != 0)
        return frame;
    frame.header = QJsonDocument::fromJson(data.mid(4, nJson)).object();
    frame.vCells.resize(static_cast<std::size_t>((data.size() - nStart) / 4));
    if (!frame.vCells.empty())
        std::memcpy(frame.vCells.data(), data.constData() + nStart, frame.vCells.size() * 4);
    return frame;
}
