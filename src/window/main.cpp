#include "Unit1.h"
#include "link/qtserialport.h"
#include "operator.h"

#include <QApplication>

namespace {

// The last resort: an error that escapes a handler outside the window's own
// guards still reaches the one error report.
class Application final : public QApplication
{
public:
    using QApplication::QApplication;
    TForm1 *window = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (window)
                window->reportError(QString::fromStdString(e.what()));
        } catch (...) {
            if (window)
                window->reportError(QStringLiteral("Unknown error"));
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("CAN Brevix V1.05"));
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#ifdef QT_NO_DEBUG
    app::silenceQtMessages(); // nothing is logged to the console
#endif
    Application application(argc, argv);

    adapter::QtPortProvider ports;
    app::DesktopOperator desk;
    TForm1 form1(ports, desk);
    desk.setWindow(&form1);
    application.window = &form1;
    form1.show();
    return application.exec();
}
