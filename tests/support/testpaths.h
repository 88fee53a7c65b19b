#pragma once

#include <QString>

// Where the programs and files the tests use are: built in this build tree, or in this
// checkout. Only testpaths.cpp is compiled with these paths, so that the suites themselves
// compile alike in every checkout and the compiler cache serves one checkout's objects to
// another.
namespace testpaths {

QString virtualAdapter(); // build/virtual-adapter
QString program();        // build/canbrevix
QString portHolder();     // another program that holds a port
QString python3();        // the system's interpreter, which finds python3-can
QString traceReference(); // tests/tracereference.py
QString recordReference(); // tests/recordreference.py
QString dbcReference();    // tests/dbcreference.py
QString testData();        // tests/data

} // namespace testpaths
