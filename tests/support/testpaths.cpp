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

QString recordReference()
{
    return QStringLiteral(CANBREVIX_TEST_RECORD_REFERENCE);
}

QString dbcReference()
{
    return QStringLiteral(CANBREVIX_TEST_DBC_REFERENCE);
}

QString testData()
{
    return QStringLiteral(CANBREVIX_TEST_DATA);
}

} // namespace testpaths
