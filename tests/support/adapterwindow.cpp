#include "adapterwindow.h"

#include "runtoend.h"

AdapterWindow::AdapterWindow() : form(ports, op) {}

bool AdapterWindow::start(const QStringList &options)
{
    if (!adapter.start(options))
        return false;
    ports.setPaths({adapter.path()});
    return true;
}

bool AdapterWindow::connect(const QStringList &options)
{
    if (!start(options))
        return false;
    connectTo({adapter.path()});
    return form.Edit1->text() == QLatin1String(" COM1");
}

void AdapterWindow::connectTo(const QStringList &paths)
{
    ports.setPaths(paths);
    form.Button1->click();
    settle(form);
}
