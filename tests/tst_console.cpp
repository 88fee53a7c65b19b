// Nothing reaches the console: the sound cues stay quiet where there is no
// sound device, and a release build drops Qt's own messages. The test runs
// itself as the program under test ("--probe"), so it sees the real stderr.

#include "window/operator.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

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
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--probe") == 0)
        return probe(1, argv, false);
    if (argc > 1 && qstrcmp(argv[1], "--probe-silenced") == 0)
        return probe(1, argv, true);
    QCoreApplication application(argc, argv);
    TestConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"
