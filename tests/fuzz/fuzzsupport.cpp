#include "fuzzsupport.h"

#include "link/exchange.h"

#include <QApplication>
#include <QCoreApplication>

namespace fuzzing {

FormHarness &FormHarness::instance()
{
    static FormHarness harness;
    return harness;
}

FormHarness::FormHarness()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);

    form = std::make_unique<TForm1>(ports, op);
    session::Session &s = form->session();
    ports.guarded = &s;
    ports.guardedSize = qsizetype(sizeof s);
    const capture::CaptureBuffer &buffer = s.pollBuffer();
    const launch::LaunchBuffer &list = s.readBackList().list;
    ports.regions = {
        {buffer.data(), qsizetype(buffer.size()), "the capture buffer"},
        {list.data(), qsizetype(list.size()), "the launch buffer"},
    };
    ports.fake.listed = {QStringLiteral("COM1")};
    s.setPortList(QStringLiteral("COM1"));
    s.selectPort(1);
}

void FormHarness::reset()
{
    ports.fake.replies.clear();
    ports.fake.sessions.clear();
    ports.fake.clockMs = 0;
    op.events.clear();
    session::Session &s = form->session();
    s.setAnnouncedSize(0);
    s.periods() = {};
    s.setElapsedSearchMs(0);
    for (QPlainTextEdit *m : {form->Memo1, form->Memo2, form->Memo3, form->Memo4, form->Memo5,
                              form->Memo6, form->Memo7})
        m->clear();
}

void FormHarness::script(const QList<FakePorts::Reply> &replies)
{
    ports.fake.script(QStringLiteral("COM1"), replies);
}

bool FormHarness::run(const std::function<void()> &handler)
{
    bool portError = false;
    try {
        handler();
    } catch (const adapter::PortError &) {
        portError = true;
    }
    check(!adapter::Exchange::active(), "an exchange still holds a port");
    check(ports.fake.allClosed(), "a port was left open");
    // Layout and update requests of the memos; nothing else is queued.
    QCoreApplication::sendPostedEvents();
    return portError;
}

int FormHarness::lines(const QPlainTextEdit *memo)
{
    return int(app::memoLines(memo).size());
}

} // namespace fuzzing
