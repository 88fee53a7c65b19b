#include <QTest>
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() {}
};
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
