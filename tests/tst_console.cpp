// Nothing reaches the console, and nothing is kept between runs.
//
// Nothing reaches the console: the sound cues stay quiet where there is no
// sound device, and a release build drops Qt's own messages. Nothing is kept
// between runs: the file dialogs leave the user's folders as they were. The
// test runs itself as the program under test ("--probe..."), so it sees the
// real stderr and a home folder of its own.

#include "window/operator.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

int probe(int argc, char **argv, bool silenced)
{
    if (silenced)
        app::silenceQtMessages();
    QApplication application(argc, argv);
    app::DesktopOperator op;
    op.cue(app::Cue::Success);
    op.cue(app::Cue::Failure);
    qWarning("a warning of Qt's");
    return 0;
}

// Opens the save and the open dialog in turn and cancels each once it shows,
// with the cues of a cancelled save.
int dialogProbe(int argc, char **argv)
{
    QApplication application(argc, argv);
    app::DesktopOperator op;
    op.cue(app::Cue::Failure);
    op.cue(app::Cue::Success);
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    cancel.start(50);
    for (const auto kind : {app::FileDialogRequest::Save, app::FileDialogRequest::Open}) {
        app::FileDialogRequest request;
        request.kind = kind;
        request.folder = QDir::currentPath();
        request.filters = {QStringLiteral("Text file (*.txt)")};
        if (op.chooseFile(request))
            return 1;
    }
    return 0;
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void quiet_data()
    {
        QTest::addColumn<bool>("silenced");
        QTest::newRow("debug build: Qt's warnings stay") << false;
        QTest::newRow("release build: nothing") << true;
    }
    void quiet()
    {
        QFETCH(bool, silenced);
        QProcess probe;
        probe.start(QCoreApplication::applicationFilePath(),
                    {silenced ? QStringLiteral("--probe-silenced") : QStringLiteral("--probe")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QVERIFY2(!err.contains(QLatin1String("ALSA")), qPrintable(err));
        if (silenced)
            QCOMPARE(err, QString());
        else
            QVERIFY2(err.contains(QLatin1String("a warning of Qt's")), qPrintable(err));
    }

    void fileDialogsKeepNothing()
    {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(home.path());
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe-dialogs")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        QStringList left;
        QDirIterator it(home.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        QCOMPARE(left, QStringList());
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--probe") == 0)
        return probe(1, argv, false);
    if (argc > 1 && qstrcmp(argv[1], "--probe-silenced") == 0)
        return probe(1, argv, true);
    if (argc > 1 && qstrcmp(argv[1], "--probe-dialogs") == 0)
        return dialogProbe(1, argv);
    QCoreApplication application(argc, argv);
    TestConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"
