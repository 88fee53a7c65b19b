// DBC files read and frames decoded into signals, checked against canmatrix (python3-canmatrix).

#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using dbc::SignalState;

namespace {

const QString VehicleFile = testpaths::testData() + QStringLiteral("/vehicle.dbc");

dbc::Database readFile(const QString &path)
{
    dbc::ReadResult result = dbc::loadDbc(path);
    if (!result.database)
        qFatal("%s: %s", qPrintable(path), qPrintable(result.error));
    return std::move(*result.database);
}

dbc::Database readText(const char *text)
{
    dbc::ReadResult result = dbc::readDbc(QByteArrayView(text));
    if (!result.database)
        qFatal("%s", qPrintable(result.error));
    return std::move(*result.database);
}

const dbc::Signal *findSignal(const dbc::Message *message, const QString &name)
{
    if (message == nullptr)
        return nullptr;
    for (const dbc::Signal &signal : message->signalList)
        if (signal.name == name)
            return &signal;
    return nullptr;
}

const dbc::Message *findMessage(const dbc::Database &db, const QString &name)
{
    for (const dbc::Message &message : db.messages)
        if (message.name == name)
            return &message;
    return nullptr;
}

capture::FrameRecord record(quint32 id, int length, const QByteArray &data)
{
    capture::FrameRecord r;
    r.identifier = id;
    r.length = quint8(length);
    for (int i = 0; i < std::min<int>(8, int(data.size())); ++i)
        r.data[size_t(i)] = quint8(data[i]);
    return r;
}

// Runs the reference script; its JSON output, or a failure with its errors.
QByteArray runReference(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess python;
    python.start(testpaths::python3(), QStringList{testpaths::dbcReference()} + arguments);
    if (!python.waitForStarted(30000))
        qFatal("cannot start %s", qPrintable(testpaths::python3()));
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        qFatal("dbcreference.py %s failed: %s", qPrintable(arguments.join(u' ')),
               python.readAllStandardError().constData());
    return python.readAllStandardOutput();
}

bool sameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

} // namespace

class TestDbc : public QObject
{
    Q_OBJECT

    QTemporaryDir generated;

private slots:
    void initTestCase()
    {
        QVERIFY(generated.isValid());
        QProcess python;
        python.start(testpaths::python3(),
                     {QStringLiteral("-c"), QStringLiteral("import canmatrix.formats")});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0,
                 "python3-canmatrix is missing (scripts/install-deps installs it): " +
                     python.readAllStandardError());
        // Random definitions written by canmatrix, the same every run.
        runReference({QStringLiteral("generate"), QStringLiteral("20261216"), QStringLiteral("12"),
                      generated.path()});
    }

    void readsTheVehicleFile();
    void badFiles_data();
    void badFiles();
    void unreadableFile();
    void statementsPassedOver();
    void numbersReadTheSameInEveryLocale();
    void decodesLikeCanmatrix_data();
    void decodesLikeCanmatrix();
    void rawBitsLikeCanmatrix();
    void shortFramesAndMultiplexers_data();
    void shortFramesAndMultiplexers();
    void physicalText_data();
    void physicalText();
    void limitsAndWarnings();
    void csvColumnsAndValues();
};

void TestDbc::readsTheVehicleFile()
{
    const dbc::Database db = readFile(VehicleFile);
    QCOMPARE(db.version, QStringLiteral("1.4 test vehicle"));
    QCOMPARE(db.nodes, (QStringList{"Engine", "Gateway", "Dashboard", "Brakes"}));
    QCOMPARE(db.comment, QStringLiteral("Bus of the test vehicle."));
    QStringList names;
    for (const dbc::Message &message : db.messages)
        names << message.name;
    // The placeholder for signals without a message is left out.
    QCOMPARE(names, (QStringList{"EngineData", "WheelSpeeds", "Transmission", "Diagnostics",
                                 "CruiseControl", "TripData", "BodyStatus"}));

    const dbc::Message *engine = db.message(0x100, false);
    QVERIFY(engine != nullptr);
    QCOMPARE(engine->name, QStringLiteral("EngineData"));
    QCOMPARE(engine->transmitter, QStringLiteral("Engine"));
    QCOMPARE(engine->comment,
             QStringLiteral("Engine values, sent\nevery 10 ms while the engine runs."));
    QCOMPARE(engine->cycleTime, std::optional<qint64>(10));
    QCOMPARE(engine->frameFormat, QStringLiteral("StandardCAN"));
    QCOMPARE(db.message(0x100, true), nullptr);
    const dbc::Signal *speed = findSignal(engine, QStringLiteral("EngineSpeed"));
    QVERIFY(speed != nullptr);
    QCOMPARE(speed->comment,
             QStringLiteral("Crankshaft speed; the raw value counts \"quarter\" rpm."));
    QCOMPARE(speed->field.factor, 0.25);
    QCOMPARE(speed->maximum, 16383.75);
    QCOMPARE(speed->unit, QStringLiteral("rpm"));
    QCOMPARE(speed->receivers, (QStringList{"Dashboard", "Gateway"}));
    const dbc::Signal *torque = findSignal(engine, QStringLiteral("EngineTorque"));
    QVERIFY(torque->field.isSigned);
    QCOMPARE(torque->minimum, -1000.0);

    const dbc::Message *wheels = db.message(0x200, false);
    QCOMPARE(wheels->cycleTime, std::optional<qint64>(20));
    const dbc::Signal *yaw = findSignal(wheels, QStringLiteral("YawRate"));
    QCOMPARE(yaw->field.order, capture::ByteOrder::BigEndian);
    QCOMPARE(yaw->field.startBit, 43);
    QCOMPARE(yaw->field.length, 12);
    // The name longer than 32 characters, given as an attribute, stands for the short one.
    QCOMPARE(wheels->signalList[4].name, QStringLiteral("LateralAccelerationAtCentreOfGravity"));

    const dbc::Message *cruise = db.message(0x18FEF1FE, true);
    QVERIFY(cruise != nullptr);
    QCOMPARE(db.message(0x18FEF1FE, false), nullptr);
    QCOMPARE(cruise->frameFormat, QStringLiteral("J1939PG"));
    QCOMPARE(cruise->cycleTime, std::optional<qint64>(100)); // the attribute's default
    QCOMPARE(findSignal(cruise, QStringLiteral("SetSpeed"))->field.type,
             capture::ValueType::Float32);
    const dbc::Signal *active = findSignal(cruise, QStringLiteral("Active"));
    QCOMPARE(active->values.size(), size_t(3));
    QCOMPARE(*dbc::valueText(active->values, 2), QStringLiteral("Engaged"));
    QCOMPARE(dbc::valueText(active->values, 3), nullptr);
    const dbc::Message *trip = findMessage(db, QStringLiteral("TripData"));
    QCOMPARE(trip->frameFormat, QStringLiteral("ExtendedCAN"));
    QCOMPARE(trip->signalList[0].field.type, capture::ValueType::Float64);

    const dbc::ValueTable gears = db.valueTables.value(QStringLiteral("GearPositions"));
    QCOMPARE(gears.size(), size_t(5));
    QCOMPARE(*dbc::valueText(gears, 15), QStringLiteral("Invalid"));

    const dbc::Message *diagnostics = findMessage(db, QStringLiteral("Diagnostics"));
    const dbc::Signal *page = findSignal(diagnostics, QStringLiteral("DiagPage"));
    QVERIFY(page->isMultiplexer);
    QVERIFY(!page->multiplexValue);
    QCOMPARE(page->comment, QStringLiteral("Selects what the\nremaining bytes\nhold."));
    const dbc::Signal *errors = findSignal(diagnostics, QStringLiteral("ErrorCount"));
    QCOMPARE(errors->multiplexValue, std::optional<qint64>(1));
    QCOMPARE(errors->multiplexer, 0);
    QCOMPARE(findSignal(diagnostics, QStringLiteral("PageCounter"))->multiplexer, -1);

    const dbc::Message *body = findMessage(db, QStringLiteral("BodyStatus"));
    const dbc::Signal *doorPage = findSignal(body, QStringLiteral("DoorPage"));
    QVERIFY(doorPage->isMultiplexer);
    QCOMPARE(doorPage->multiplexValue, std::optional<qint64>(0));
    const dbc::Signal *window = findSignal(body, QStringLiteral("WindowPosition"));
    QCOMPARE(window->multiplexer, 1);
    QVERIFY(!window->selectedBy(1));
    QVERIFY(window->selectedBy(2));
    QVERIFY(window->selectedBy(3));
    QCOMPARE(findSignal(body, QStringLiteral("LightLevel"))->multiplexer, 0);
}

void TestDbc::badFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const QByteArray message = "BO_ 100 Msg: 8 Node\n";
    QTest::newRow("byte order") << message + " SG_ Sig : 0|8@2+ (1,0) [0|0] \"\" Node\n"
                                << "line 2, column 15: expected '@0' or '@1'";
    QTest::newRow("sign") << message + " SG_ Sig : 0|8@1* (1,0) [0|0] \"\" Node\n"
                          << "line 2, column 17: expected '+' or '-'";
    QTest::newRow("factor") << message + " SG_ Sig : 0|8@1+ (x,0) [0|0] \"\" Node\n"
                            << "line 2, column 20: expected a factor";
    QTest::newRow("decimal comma") << message + " SG_ Sig : 0|8@1+ (0,1,0) [0|0] \"\" Node\n"
                                   << "line 2, column 23: expected ')'";
    QTest::newRow("missing colon") << message + " SG_ Sig 0|8@1+ (1,0) [0|0] \"\" Node\n"
                                   << "line 2, column 10: expected ':' or a multiplexer "
                                      "indicator (M, mN or mNM)";
    QTest::newRow("length zero") << message + " SG_ Sig : 0|0@1+ (1,0) [0|0] \"\" Node\n"
                                 << "line 2, column 14: expected a length in bits (at least 1)";
    QTest::newRow("length too large")
        << message + " SG_ Sig : 0|65536@1+ (1,0) [0|0] \"\" Node\n"
        << "line 2, column 14: expected a length in bits (out of range)";
    QTest::newRow("range") << message + " SG_ Sig : 0|8@1+ (1,0) [0 255] \"\" Node\n"
                           << "line 2, column 28: expected '|'";
    QTest::newRow("unit without quotes") << message + " SG_ Sig : 0|8@1+ (1,0) [0|0] V Node\n"
                                         << "line 2, column 31: expected the unit in quotes";
    QTest::newRow("signal before a message") << QByteArray("VERSION \"\"\n SG_ Sig : 0|8@1+ "
                                                           "(1,0) [0|0] \"\" Node\n")
                                             << "line 2, column 2: expected BO_ before SG_";
    QTest::newRow("message identifier") << QByteArray("BO_ 0x100 Msg: 8 Node\n")
                                        << "line 1, column 5: expected a message identifier";
    QTest::newRow("identifier too large") << QByteArray("BO_ 3758096384 Msg: 8 Node\n")
                                          << "line 1, column 5: expected a message identifier "
                                             "(out of range)";
    QTest::newRow("message length") << QByteArray("BO_ 100 Msg: eight Node\n")
                                    << "line 1, column 14: expected a message length";
    QTest::newRow("same identifier twice")
        << message + "BO_ 100 Other: 8 Node\n"
        << "line 2, column 5: message identifier 100 already belongs to Msg";
    QTest::newRow("same identifier twice, the name on the next line")
        << message + "BO_ 100\nOther: 8 Node\n"
        << "line 2, column 5: message identifier 100 already belongs to Msg";
    QTest::newRow("unclosed comment") << message + "CM_ BO_ 100 \"never\nclosed;\n"
                                      << "line 2, column 13: text without its closing '\"'";
    QTest::newRow("comment of what") << message + "CM_ XX_ 100 \"text\";\n"
                                     << "line 2, column 5: expected BU_, BO_, SG_, EV_ or a text";
    QTest::newRow("value without text")
        << message + " SG_ Sig : 0|8@1+ (1,0) [0|0] \"\" Node\nVAL_ 100 Sig 1 \"One\" 2;\n"
        << "line 3, column 23: expected the value's text in quotes";
    QTest::newRow("float of 16 bits")
        << message + " SG_ Sig : 0|16@1+ (1,0) [0|0] \"\" Node\nSIG_VALTYPE_ 100 Sig : 1;\n"
        << "line 3, column 24: signal Sig is 16 bits long, not 32 as its type needs";
    QTest::newRow("float of 16 bits, ';' on the next line")
        << message + " SG_ Sig : 0|16@1+ (1,0) [0|0] \"\" Node\nSIG_VALTYPE_ 100 Sig : 2\n;\n"
        << "line 3, column 24: signal Sig is 16 bits long, not 64 as its type needs";
    QTest::newRow("multiplexed without a multiplexer")
        << message + " SG_ Sig m1 : 0|8@1+ (1,0) [0|0] \"\" Node\n"
        << "line 2, column 10: signal Sig is multiplexed, but message Msg has no "
           "multiplexer signal (M)";
    QTest::newRow("multiplexer indicator")
        << message + " SG_ Sig mX : 0|8@1+ (1,0) [0|0] \"\" Node\n"
        << "line 2, column 10: expected ':' or a multiplexer indicator (M, mN or mNM)";
    QTest::newRow("multiplexer loop")
        << message + " SG_ A M : 0|8@1+ (1,0) [0|0] \"\" Node\n"
                     " SG_ B m1M : 8|8@1+ (1,0) [0|0] \"\" Node\n"
                     " SG_ C m1M : 16|8@1+ (1,0) [0|0] \"\" Node\n"
                     "SG_MUL_VAL_ 100 B C 1-1;\nSG_MUL_VAL_ 100 C B 1-1;\n"
        << "line 3, column 8: signal B is its own multiplexer";
    QTest::newRow("multiplexer range")
        << message + " SG_ A M : 0|8@1+ (1,0) [0|0] \"\" Node\n"
                     " SG_ B m1 : 8|8@1+ (1,0) [0|0] \"\" Node\nSG_MUL_VAL_ 100 B A 1 2;\n"
        << "line 4, column 23: expected '-'";
    QTest::newRow("no keyword") << QByteArray("VERSION \"\"\n\n  : 12\n")
                                << "line 3, column 3: expected a keyword";

    // Numbers beyond what they are read into are errors where they stand.
    QTest::newRow("cycle time beyond 64 bits")
        << message + "BA_ \"GenMsgCycleTime\" BO_ 100 1e19;\n"
        << "line 2, column 31: expected a cycle time in milliseconds (out of range)";
    QTest::newRow("frame format index beyond an int")
        << message + "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\";\n"
                     "BA_ \"VFrameFormat\" BO_ 100 1e30;\n"
        << "line 3, column 28: expected a frame format's index (out of range)";
    QTest::newRow("cycle time default beyond a double")
        << message + "BA_DEF_DEF_ \"GenMsgCycleTime\" 1e309;\n"
        << "line 2, column 31: expected a cycle time in milliseconds (out of range)";
    QTest::newRow("cycle time default below 64 bits")
        << message + "BA_DEF_DEF_ \"GenMsgCycleTime\" -1e20;\n"
        << "line 2, column 31: expected a cycle time in milliseconds (out of range)";
    QTest::newRow("factor beyond a double")
        << message + " SG_ Sig : 0|8@1+ (1e309,0) [0|0] \"\" Node\n"
        << "line 2, column 20: expected a factor (out of range)";
    QTest::newRow("factor below a double's smallest")
        << message + " SG_ Sig : 0|8@1+ (1e-400,0) [0|0] \"\" Node\n"
        << "line 2, column 20: expected a factor (out of range)";
    QTest::newRow("offset beyond a double")
        << message + " SG_ Sig : 0|8@1+ (1,-2e308) [0|0] \"\" Node\n"
        << "line 2, column 22: expected an offset (out of range)";
    QTest::newRow("exponent beyond an int")
        << message + " SG_ Sig : 0|8@1+ (1e-99999999999,0) [0|0] \"\" Node\n"
        << "line 2, column 20: expected a factor";
    QTest::newRow("comment's identifier beyond 32 bits")
        << message + "CM_ BO_ 4294967396 \"Not 100\";\n"
        << "line 2, column 9: expected a message identifier (out of range)";
}

void TestDbc::badFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const dbc::ReadResult result = dbc::readDbc(text);
    QCOMPARE(result.error, error);
    QVERIFY(!result.database);
}

void TestDbc::unreadableFile()
{
    const QString missing = generated.filePath(QStringLiteral("missing.dbc"));
    const dbc::ReadResult result = dbc::loadDbc(missing);
    QVERIFY(!result.database);
    QVERIFY2(result.error.startsWith(missing + QStringLiteral(": ")), qPrintable(result.error));
    QVERIFY2(result.error.contains(QStringLiteral("No such file")), qPrintable(result.error));
}

void TestDbc::statementsPassedOver()
{
    // Statements the reader does not know are passed over, however they are laid out.
    const dbc::Database db = readText("BO_TX_BU_ 100 : A,\n  B;\nEV_ X: 0 [0|1] \"\" 0 1 "
                                      "DUMMY_NODE_VECTOR0 Vector__XXX;\nSGTYPE_ T : 8@1+ (1,0) "
                                      "[0|0] \"\" 0 Tab\nBO_ 100 Msg: 8 Node\n"
                                      " SG_ Sig : 0|8@1+ (1,0) [0|0] \"\" Node\n"
                                      "FUTURE_KEYWORD_ \"a ; in a text\" 1 2;\n");
    QCOMPARE(db.messages.size(), size_t(1));
    QCOMPARE(db.messages[0].signalList.size(), size_t(1));

    // New symbols listed without indentation, and the last one at the end of the file.
    for (const char *symbols :
         {"NS_ :\nNS_DESC_\nCM_\nBA_DEF_\n\nBS_:\nBU_: A B\n", "NS_ :\n\tCM_"}) {
        const dbc::ReadResult result = dbc::readDbc(QByteArrayView(symbols));
        QVERIFY2(result.database, qPrintable(result.error));
    }
    QCOMPARE(readText("NS_ :\nNS_DESC_\nCM_\nBA_DEF_\n\nBS_:\nBU_: A B\n").nodes,
             (QStringList{"A", "B"}));
    // A UTF-8 file that starts with a byte order mark, and lines that end in CR LF.
    const dbc::Database marked = readText("\xEF\xBB\xBFVERSION \"\"\r\n\r\nBO_ 1 M: 8 X\r\n"
                                          " SG_ S : 0|8@1+ (1,0) [0|0] \"\xC2\xB0\x43\" X\r\n");
    QCOMPARE(marked.messages.size(), size_t(1));
    QCOMPARE(marked.messages[0].signalList[0].unit, QStringLiteral("\u00B0C"));
}

void TestDbc::numbersReadTheSameInEveryLocale()
{
    const dbc::Database reference = readFile(VehicleFile);
    const capture::FrameRecord frame = record(0x100, 8, QByteArray::fromHex("7b00c8ff0f0c3412"));
    std::vector<dbc::DecodedSignal> expected;
    dbc::decode(reference, frame, false, expected);
    const QStringList expectedRow = dbc::csvValues(reference, frame, false);
    QVERIFY(expectedRow.contains(QStringLiteral("30.75"))); // 123 * 0.25

    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char *name : {"de_DE", "fa_IR"}) {
        const std::string system = std::string(name) + ".UTF-8";
        const bool systemSet = std::setlocale(LC_ALL, system.c_str()) != nullptr;
        if (!systemSet)
            qWarning("locale %s is missing (scripts/install-deps generates it): only Qt's "
                     "default locale is set",
                     system.c_str());
        else if (std::strcmp(name, "de_DE") == 0)
            QCOMPARE(std::strtod("0,5", nullptr), 0.5); // the C library reads a decimal comma
        QLocale::setDefault(QLocale(QLatin1String(name)));
        QVERIFY(QLocale().decimalPoint() != QLatin1String("."));

        const dbc::Database db = readFile(VehicleFile);
        QCOMPARE(db.messages.size(), reference.messages.size());
        for (size_t m = 0; m < db.messages.size(); ++m) {
            for (size_t s = 0; s < db.messages[m].signalList.size(); ++s) {
                const dbc::Signal &a = db.messages[m].signalList[s];
                const dbc::Signal &b = reference.messages[m].signalList[s];
                QCOMPARE(a.field.factor, b.field.factor);
                QCOMPARE(a.field.offset, b.field.offset);
                QCOMPARE(a.minimum, b.minimum);
                QCOMPARE(a.maximum, b.maximum);
                QCOMPARE(a.decimals, b.decimals);
            }
        }
        std::vector<dbc::DecodedSignal> decoded;
        dbc::decode(db, frame, false, decoded);
        QCOMPARE(decoded.size(), expected.size());
        for (size_t i = 0; i < decoded.size(); ++i)
            QCOMPARE(decoded[i].physical, expected[i].physical);
        QCOMPARE(dbc::csvValues(db, frame, false), expectedRow);
    }
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, before.c_str());
}

void TestDbc::decodesLikeCanmatrix_data()
{
    QTest::addColumn<QString>("path");
    const QStringList shipped = QString::fromUtf8(runReference({QStringLiteral("shipped")}))
                                    .split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!shipped.isEmpty());
    for (const QString &path : shipped)
        QTest::newRow(qPrintable(QStringLiteral("canmatrix ") + QFileInfo(path).fileName()))
            << path;
    QTest::newRow("vehicle.dbc") << VehicleFile;
    const QStringList random =
        QDir(generated.path()).entryList({QStringLiteral("*.dbc")}, QDir::Files, QDir::Name);
    QCOMPARE(random.size(), 12);
    for (const QString &name : random)
        QTest::newRow(qPrintable(name)) << generated.filePath(name);
}

// Every message of the file, with random payloads and the two extremes, decoded here and by
// canmatrix: the same signals decoded (multiplexers), raw and physical values, the value
// tables' texts, and whether the value lies outside the signal's range.
void TestDbc::decodesLikeCanmatrix()
{
    QFETCH(QString, path);
    const dbc::Database db = readFile(path);
    QVERIFY(!db.messages.empty());

    QRandomGenerator random(42);
    QJsonArray requests;
    QList<capture::FrameRecord> frames;
    QList<bool> extendedFlags;
    for (const dbc::Message &message : db.messages) {
        if (message.length < 1 || message.length > 8)
            continue;
        const int payloads = db.messages.size() > 50 ? 2 : 24;
        for (int k = 0; k < payloads + 2; ++k) {
            QByteArray data(message.length, '\0');
            if (k == 1)
                data.fill('\xff');
            else if (k > 1)
                for (char &byte : data)
                    byte = char(random.bounded(256));
            frames << record(message.identifier, message.length, data);
            extendedFlags << message.extended;
            requests.append(QJsonObject{{"id", qint64(message.identifier)},
                                        {"extended", message.extended},
                                        {"data", QString::fromLatin1(data.toHex())}});
        }
    }
    QVERIFY(!frames.isEmpty());
    const QJsonArray results =
        QJsonDocument::fromJson(
            runReference({QStringLiteral("decode"), path}, QJsonDocument(requests).toJson()))
            .array();
    QCOMPARE(results.size(), frames.size());

    int compared = 0;
    std::vector<dbc::DecodedSignal> decoded;
    for (qsizetype f = 0; f < frames.size(); ++f) {
        const QJsonObject reference = results[f].toObject();
        const QJsonObject signalsThere = reference[QLatin1String("signals")].toObject();
        const dbc::Message *message = dbc::decode(db, frames[f], extendedFlags[f], decoded);
        QVERIFY(message != nullptr);
        const QString where =
            QStringLiteral("%1 with %2")
                .arg(message->name, requests[f][QLatin1String("data")].toString());
        QCOMPARE(message->name, reference[QLatin1String("message")].toString());
        QStringList ours;
        for (size_t i = 0; i < decoded.size(); ++i)
            if (decoded[i].state == SignalState::Decoded)
                ours << QString::number(i);
        QStringList theirs = signalsThere.keys();
        ours.sort();
        theirs.sort();
        QVERIFY2(ours == theirs, qPrintable(where + QStringLiteral(": ") + ours.join(u',') +
                                            QStringLiteral(" | ") + theirs.join(u',')));
        for (size_t i = 0; i < decoded.size(); ++i) {
            if (decoded[i].state != SignalState::Decoded)
                continue;
            const dbc::Signal &signal = message->signalList[i];
            const QJsonObject expected = signalsThere[QString::number(i)].toObject();
            const QString context = where + u' ' + signal.name;
            // canmatrix reads the file as Latin-1 where this reader takes UTF-8.
            const QString name = expected[QLatin1String("name")].toString();
            QVERIFY2(signal.name == name || QString::fromLatin1(signal.name.toUtf8()) == name,
                     qPrintable(context + QStringLiteral(": canmatrix names it ") + name));
            const QString raw = expected[QLatin1String("raw")].toString();
            if (signal.field.type == capture::ValueType::Integer)
                QVERIFY2(
                    dbc::rawText(signal, decoded[i]) == raw,
                    qPrintable(context + u' ' + dbc::rawText(signal, decoded[i]) + u' ' + raw));
            else
                QVERIFY2(sameNumber(decoded[i].raw, raw.toDouble()), qPrintable(context));
            const QString phys = expected[QLatin1String("phys")].toString();
            QVERIFY2(
                sameNumber(decoded[i].physical, phys.toDouble()),
                qPrintable(context + QStringLiteral(": %1 %2").arg(decoded[i].physical).arg(phys)));
            const QJsonValue physText = expected[QLatin1String("physText")];
            if (physText.isString())
                QVERIFY2(dbc::physicalText(signal, decoded[i]) == physText.toString(),
                         qPrintable(context + u' ' + dbc::physicalText(signal, decoded[i]) + u' ' +
                                    physText.toString()));
            const QJsonValue text = expected[QLatin1String("text")];
            QCOMPARE(decoded[i].text ? *decoded[i].text : QString(),
                     text.isString() ? text.toString() : QString());
            if (signal.hasRange() && expected.contains(QLatin1String("outside")))
                QVERIFY2(decoded[i].outOfRange == expected[QLatin1String("outside")].toBool(),
                         qPrintable(context));
            ++compared;
        }
    }
    QVERIFY(compared > 0);
}

// Bit fields in both byte orders, of 1 and 64 bits and across bytes, against canmatrix.
void TestDbc::rawBitsLikeCanmatrix()
{
    struct Field
    {
        int start;
        int length;
        bool bigEndian;
    };
    const Field fields[] = {{0, 1, false},  {7, 1, false},   {63, 1, false}, {0, 64, false},
                            {4, 12, false}, {12, 20, false}, {60, 4, false}, {33, 31, false},
                            {1, 63, false}, {7, 1, true},    {0, 1, true},   {56, 1, true},
                            {63, 1, true},  {7, 64, true},   {3, 12, true},  {12, 20, true},
                            {39, 24, true}, {6, 63, true},   {15, 9, true},  {55, 16, true}};
    QRandomGenerator random(7);
    QJsonArray requests;
    std::vector<std::pair<Field, std::array<quint8, 8>>> cases;
    for (const Field &field : fields) {
        for (int k = 0; k < 6; ++k) {
            std::array<quint8, 8> data{};
            for (quint8 &byte : data)
                byte = k == 0 ? 0xFF : quint8(random.bounded(256));
            cases.emplace_back(field, data);
            requests.append(QJsonObject{
                {"start", field.start},
                {"length", field.length},
                {"bigEndian", field.bigEndian},
                {"data", QString::fromLatin1(
                             QByteArray(reinterpret_cast<const char *>(data.data()), 8).toHex())}});
        }
    }
    const QJsonArray results =
        QJsonDocument::fromJson(
            runReference({QStringLiteral("bits")}, QJsonDocument(requests).toJson()))
            .array();
    QCOMPARE(results.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &[field, data] = cases[i];
        capture::BitField bits;
        bits.startBit = field.start;
        bits.length = field.length;
        bits.order =
            field.bigEndian ? capture::ByteOrder::BigEndian : capture::ByteOrder::LittleEndian;
        const std::optional<quint64> value = capture::rawBits(bits, data, 8);
        QVERIFY(value.has_value());
        QVERIFY2(QString::number(*value) == results[qsizetype(i)].toString(),
                 qPrintable(QStringLiteral("start %1 length %2 %3: %4, canmatrix %5")
                                .arg(field.start)
                                .arg(field.length)
                                .arg(field.bigEndian ? "big" : "little")
                                .arg(*value)
                                .arg(results[qsizetype(i)].toString())));
        // A frame one byte shorter than the field needs does not hold it.
        const int needed = capture::bytesNeeded(bits);
        QVERIFY(needed >= 1 && needed <= 8);
        QVERIFY(capture::rawBits(bits, data, needed).has_value());
        QVERIFY(!capture::rawBits(bits, data, needed - 1).has_value());
    }
}

void TestDbc::shortFramesAndMultiplexers_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("decoded");
    QTest::addColumn<QStringList>("notSelected");
    QTest::addColumn<QStringList>("doesNotFit");

    const QByteArray page0 = QByteArray::fromHex("00d2040a00000000");
    QTest::newRow("page 0, whole frame")
        << 0x400u << page0 << QStringList{"DiagPage", "BatteryVoltage", "Odometer", "PageCounter"}
        << QStringList{"ErrorCount", "LastErrorCode", "AmbientTemp"} << QStringList{};
    QTest::newRow("page 0, three bytes")
        << 0x400u << page0.left(3) << QStringList{"DiagPage", "BatteryVoltage"}
        << QStringList{"ErrorCount", "LastErrorCode", "AmbientTemp"}
        << QStringList{"Odometer", "PageCounter"};
    QTest::newRow("page 1, three bytes")
        << 0x400u << QByteArray::fromHex("01d204") << QStringList{"DiagPage", "ErrorCount"}
        << QStringList{"BatteryVoltage", "Odometer", "AmbientTemp"}
        << QStringList{"LastErrorCode", "PageCounter"};
    QTest::newRow("page 3 selects none")
        << 0x400u << QByteArray::fromHex("03000000000000f0")
        << QStringList{"DiagPage", "PageCounter"}
        << QStringList{"BatteryVoltage", "Odometer", "ErrorCount", "LastErrorCode", "AmbientTemp"}
        << QStringList{};
    QTest::newRow("no data: the multiplexer does not fit")
        << 0x400u << QByteArray() << QStringList{} << QStringList{}
        << QStringList{"DiagPage",      "BatteryVoltage", "Odometer",   "ErrorCount",
                       "LastErrorCode", "AmbientTemp",    "PageCounter"};
    // Extended multiplexing: BodyPage selects DoorPage (0) and LightLevel (1 to 2); DoorPage
    // selects the doors (0, 1) and the window (2 to 3).
    QTest::newRow("body page 0, door page 3")
        << 0x500u << QByteArray::fromHex("0c00c80000")
        << QStringList{"BodyPage", "DoorPage", "WindowPosition"}
        << QStringList{"DriverDoor", "PassengerDoor", "LightLevel"} << QStringList{"HeadLights"};
    QTest::newRow("body page 2: the door page is not selected, nor what it selects")
        << 0x500u << QByteArray::fromHex("0e0000640001")
        << QStringList{"BodyPage", "LightLevel", "HeadLights"}
        << QStringList{"DoorPage", "DriverDoor", "PassengerDoor", "WindowPosition"}
        << QStringList{};
}

void TestDbc::shortFramesAndMultiplexers()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, decoded);
    QFETCH(QStringList, notSelected);
    QFETCH(QStringList, doesNotFit);
    const dbc::Database db = readFile(VehicleFile);
    std::vector<dbc::DecodedSignal> out;
    const dbc::Message *message = dbc::decode(db, record(id, int(data.size()), data), false, out);
    QVERIFY(message != nullptr);
    QStringList states[3];
    for (size_t i = 0; i < out.size(); ++i)
        states[int(out[i].state)] << message->signalList[i].name;
    QCOMPARE(states[int(SignalState::Decoded)], decoded);
    QCOMPARE(states[int(SignalState::NotSelected)], notSelected);
    QCOMPARE(states[int(SignalState::DoesNotFit)], doesNotFit);

    // Neither a remote frame nor a frame of another identifier is decoded as this message.
    capture::FrameRecord remote = record(id, int(data.size()), data);
    remote.rtr = 1;
    QCOMPARE(dbc::decode(db, remote, false, out), nullptr);
    QCOMPARE(dbc::decode(db, record(id, int(data.size()), data), true, out), nullptr);
    QCOMPARE(dbc::decode(db, record(id + 1, int(data.size()), data), false, out), nullptr);
}

void TestDbc::physicalText_data()
{
    QTest::addColumn<QByteArray>(
        "definition"); // "start|length@order sign (factor,offset) [min|max]"
    QTest::addColumn<int>("valueType");
    QTest::addColumn<quint64>("bits");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("outOfRange");

    QTest::newRow("factor 0.1") << QByteArray("0|16@1+ (0.1,0) [0|12.3]") << 0 << quint64(123)
                                << "12.3" << false;
    QTest::newRow("just above the maximum")
        << QByteArray("0|16@1+ (0.1,0) [0|12.3]") << 0 << quint64(124) << "12.4" << true;
    QTest::newRow("trailing zero dropped")
        << QByteArray("0|16@1+ (0.25,0) [0|0]") << 0 << quint64(2) << "0.5" << false;
    QTest::newRow("exponent factor")
        << QByteArray("0|16@1+ (1E-05,0) [0|0]") << 0 << quint64(3) << "0.00003" << false;
    QTest::newRow("offset places")
        << QByteArray("0|8@1+ (2,-0.05) [0|0]") << 0 << quint64(10) << "19.95" << false;
    QTest::newRow("offset only") << QByteArray("0|8@1+ (1,-40) [-40|150]") << 0 << quint64(0)
                                 << "-40" << false;
    QTest::newRow("signed, below the minimum")
        << QByteArray("0|8@1- (0.1,0) [0|25.5]") << 0 << quint64(0xFF) << "-0.1" << true;
    QTest::newRow("no range is never out of range")
        << QByteArray("0|8@1- (1,0) [0|0]") << 0 << quint64(0x80) << "-128" << false;
    // Written so that they read back as the same number, never 0 or inf.
    QTest::newRow("factor 1e-320")
        << QByteArray("0|8@1+ (1e-320,0) [0|0]") << 0 << quint64(1) << "1e-320" << false;
    QTest::newRow("factor 1e308") << QByteArray("0|8@1+ (1e308,0) [0|0]") << 0 << quint64(1)
                                  << "1e+308" << false;
    QTest::newRow("64 bits exactly")
        << QByteArray("0|64@1+ (1,0) [0|0]") << 0 << quint64(0xFFFFFFFFFFFFFFFF)
        << "18446744073709551615" << false;
    QTest::newRow("64 bits signed")
        << QByteArray("0|64@1- (1,0) [0|0]") << 0 << quint64(0x8000000000000001)
        << "-9223372036854775807" << false;
    QTest::newRow("negative zero")
        << QByteArray("0|8@1- (0.5,0.5) [0|0]") << 0 << quint64(0xFF) << "0" << false;
    quint32 tenth;
    const float f = 0.1f;
    std::memcpy(&tenth, &f, 4);
    QTest::newRow("float") << QByteArray("0|32@1- (1,0) [0|0]") << 1 << quint64(tenth) << "0.1"
                           << false;
    QTest::newRow("float scaled") << QByteArray("0|32@1- (2,1) [0|1]") << 1 << quint64(tenth)
                                  << "1.2000000029802322" << true;
    double d = -2.5e-300;
    quint64 dbits;
    std::memcpy(&dbits, &d, 8);
    QTest::newRow("float NaN, sign bit set")
        << QByteArray("0|32@1- (1,0) [0|0]") << 1 << quint64(0xFFC00000) << "nan" << false;
    QTest::newRow("double") << QByteArray("0|64@1- (1,0) [0|0]") << 2 << dbits << "-2.5e-300"
                            << false;
}

void TestDbc::physicalText()
{
    QFETCH(QByteArray, definition);
    QFETCH(int, valueType);
    QFETCH(quint64, bits);
    QFETCH(QString, text);
    QFETCH(bool, outOfRange);
    QByteArray file = "BO_ 1 Msg: 8 Node\n SG_ Sig : " + definition + " \"V\" Node\n";
    if (valueType != 0)
        file += "SIG_VALTYPE_ 1 Sig : " + QByteArray::number(valueType) + ";\n";
    const dbc::ReadResult result = dbc::readDbc(file);
    QVERIFY2(result.database, qPrintable(result.error));
    capture::FrameRecord frame = record(1, 8, {});
    for (int i = 0; i < 8; ++i)
        frame.data[size_t(i)] = quint8(bits >> (8 * i));
    std::vector<dbc::DecodedSignal> out;
    const dbc::Message *message = dbc::decode(*result.database, frame, false, out);
    QVERIFY(message != nullptr);
    QCOMPARE(out[0].state, SignalState::Decoded);
    QCOMPARE(dbc::physicalText(message->signalList[0], out[0]), text);
    QCOMPARE(out[0].outOfRange, outOfRange);
}

// The reader's limits: a file above MaxDbcBytes is refused; a minimum beyond the double's
// range reads as infinity; a signal no frame of its message holds is read, with a warning.
void TestDbc::limitsAndWarnings()
{
    const dbc::ReadResult big = dbc::readDbc(QByteArray(dbc::MaxDbcBytes + 1, ' '));
    QVERIFY(!big.database);
    QCOMPARE(big.error, QStringLiteral("larger than a DBC file may be (64 MiB)"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.dbc"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(dbc::MaxDbcBytes + 1));
    file.close();
    QCOMPARE(dbc::loadDbc(path).error,
             path + QStringLiteral(": larger than a DBC file may be (64 MiB)"));
    QCOMPARE(dbc::loadDbc(QStringLiteral("/dev/zero")).error,
             QStringLiteral("/dev/zero: larger than a DBC file may be (64 MiB)"));

    const dbc::ReadResult read = dbc::readDbc("BO_ 1 Msg: 8 Node\n"
                                              " SG_ Fits : 56|8@1+ (1,0) [-4.4E+481|0] \"\" Node\n"
                                              " SG_ Long : 0|65@1+ (1,0) [0|0] \"\" Node\n"
                                              " SG_ Far : 600|8@1+ (1,0) [0|0] \"\" Node\n"
                                              " SG_ Back : 7|16@0+ (1,0) [0|0] \"\" Node\n"
                                              "BO_ 2 Short: 2 Node\n"
                                              " SG_ Third : 16|8@1+ (1,0) [0|0] \"\" Node\n"
                                              "BO_ 2364539904 J1939: 16 Node\n"
                                              " SG_ Beyond : 120|8@1+ (1,0) [0|0] \"\" Node\n"
                                              " SG_ Past : 121|8@1+ (1,0) [0|0] \"\" Node\n");
    QVERIFY2(read.database, qPrintable(read.error));
    QCOMPARE(read.database->messages[0].signalList[0].minimum,
             -std::numeric_limits<double>::infinity());
    QCOMPARE(read.warningCount, 4);
    QCOMPARE(read.warnings,
             (QStringList{"line 3, column 13: signal Long (start bit 0, length 65) never fits "
                          "message Msg of 8 bytes: it is never decoded",
                          "line 4, column 12: signal Far (start bit 600, length 8) never fits "
                          "message Msg of 8 bytes: it is never decoded",
                          "line 7, column 14: signal Third (start bit 16, length 8) never fits "
                          "message Short of 2 bytes: it is never decoded",
                          "line 10, column 13: signal Past (start bit 121, length 8) never fits "
                          "message J1939 of 16 bytes: it is never decoded"}));
    QCOMPARE(dbc::warningLine(read),
             read.warnings.first() + QStringLiteral(" (and 3 more signals that never fit)"));
}

void TestDbc::csvColumnsAndValues()
{
    const dbc::Database db = readFile(VehicleFile);
    const QStringList columns = dbc::csvColumns(db);
    QCOMPARE(columns.size(), 6 + 6 + 4 + 7 + 3 + 1 + 7);
    QCOMPARE(columns.first(), QStringLiteral("EngineData.EngineSpeed"));
    QCOMPARE(columns[6], QStringLiteral("WheelSpeeds.WheelSpeedFL"));
    QCOMPARE(columns.last(), QStringLiteral("BodyStatus.HeadLights"));

    const auto valuesOf = [&](const QStringList &row) {
        QStringList shown;
        for (qsizetype i = 0; i < row.size(); ++i)
            if (!row[i].isEmpty())
                shown << columns[i] + u'=' + row[i];
        return shown;
    };
    QCOMPARE(valuesOf(dbc::csvValues(db, record(0x300, 4, QByteArray::fromHex("1ae2ff38")), false)),
             (QStringList{"Transmission.Gear=10", "Transmission.ShiftInProgress=1",
                          "Transmission.TransmissionTemp=-10", "Transmission.OutputTorque=-400"}));
    QCOMPARE(valuesOf(dbc::csvValues(db, record(0x400, 8, QByteArray::fromHex("01070000000000f0")),
                                     false)),
             (QStringList{"Diagnostics.DiagPage=1", "Diagnostics.ErrorCount=7",
                          "Diagnostics.LastErrorCode=0", "Diagnostics.PageCounter=15"}));
    // A short frame leaves out what it does not hold; a frame of no message gives an empty row.
    QCOMPARE(valuesOf(dbc::csvValues(db, record(0x100, 2, QByteArray::fromHex("7b00")), false)),
             QStringList{"EngineData.EngineSpeed=30.75"});
    const QStringList none = dbc::csvValues(db, record(0x101, 8, QByteArray(8, '\x11')), false);
    QCOMPARE(none.size(), columns.size());
    QVERIFY(valuesOf(none).isEmpty());
}

QTEST_GUILESS_MAIN(TestDbc)
#include "tst_dbc.moc"
