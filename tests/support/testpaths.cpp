#include "testpaths.h"

namespace testpaths {

QString virtualAdapter()
{
    return QStringLiteral(CANBREVIX_TEST_VIRTUAL_ADAPTER);
}

QString program()
{
    return QStringLiteral(CANBREVIX_TEST_PROGRAM);
}

QString portHolder()
{
    return QStringLiteral(CANBREVIX_TEST_PORT_HOLDER);
}

QString python3()
{
    return QStringLiteral(CANBREVIX_TEST_PYTHON3);
}

QString traceReference()
{
    return QStringLiteral(CANBREVIX_TEST_TRACE_REFERENCE);
}

} // namespace testpaths
