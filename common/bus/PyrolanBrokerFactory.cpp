// Identifier matching and creation of the bus proxy.
#include "PyrolanBrokerFactory.h"

#include "BusErrors.h"
#include "CPyrolanBrokerProxy.h"
#include "PyrolanBusNames.h"

#include <QString>
#include <QUuid>

namespace {

// Adds braces when the text does not already start with one, so that QUuid::fromString always gets
// the braced form. For example, "5B3C9F2E-8A41-4D6B-9E27-3F1A6C0D84B2" becomes
// "{5B3C9F2E-8A41-4D6B-9E27-3F1A6C0D84B2}".
QString Braced(const QString& text)
{
    return text.startsWith(QLatin1Char('{')) ? text : QLatin1Char('{') + text + QLatin1Char('}');
}

} // namespace

bool IsPyrolanBrokerIdentifier(const std::string& strIdentifier)
{
    const QString text = QString::fromStdString(strIdentifier);
    // Either program identifier matches in any letter case; any other text is then tried as a
    // class identifier.
    if (text.compare(QLatin1String(kBrokerProgId), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String(kBrokerVersionIndependentProgId), Qt::CaseInsensitive) == 0)
        return true;
    const QUuid id = QUuid::fromString(Braced(text));
    // Text that does not parse gives a null id and is rejected. Otherwise the parsed values are
    // compared, so letter case does not matter.
    return !id.isNull() && id == QUuid::fromString(QLatin1String(kBrokerClassId));
}

HRESULT CreatePyrolanBroker(const std::string& strIdentifier, std::shared_ptr<IPyrolanBroker>* ppBroker,
                            const QDBusConnection& connection, const std::function<bool()>& fnStop,
                            std::int32_t nCallTimeoutMs)
{
    if (ppBroker == nullptr)
        return E_POINTER;
    // Cleared first, so every failing return leaves the caller with a null broker.
    ppBroker->reset();
    if (!IsPyrolanBrokerIdentifier(strIdentifier)) {
        // Text that parses as a UUID but is not the broker's class is an unknown class; any other
        // text is malformed.
        const bool bIsClassId = !QUuid::fromString(Braced(QString::fromStdString(strIdentifier))).isNull();
        return bIsClassId ? REGDB_E_CLASSNOTREG : CO_E_CLASSSTRING;
    }
    std::shared_ptr<CPyrolanBrokerProxy> proxy;
    const HRESULT hr = CPyrolanBrokerProxy::Create(connection, &proxy, fnStop, nCallTimeoutMs);
    if (FAILED(hr))
        return hr;
    *ppBroker = std::move(proxy);
    return S_OK;
}
