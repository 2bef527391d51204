// The common base of the broker's bus objects.
#include "CBrokerCallObject.h"

CBrokerCallObject::CBrokerCallObject(QObject* pParent) : QObject(pParent) {}

CBrokerCallObject::~CBrokerCallObject() = default;
