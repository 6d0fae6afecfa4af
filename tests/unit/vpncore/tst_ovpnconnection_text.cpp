#include "ovpnconnection.h"

#include "configtext.h"
#include "logcapture.h"
#include "macplatform.h"

#include <QtTest/QtTest>

#include <climits>
#include <cstdio>

using configtext::generated;
using vpncore::MacPlatform;
using vpncore::OvpnConnection;

using ConnectionType = OvpnConnection::ConnectionType;

Q_DECLARE_METATYPE(ConnectionType)

namespace {

/// Run by a test: print the configuration that a copy of this program elsewhere generates.
const QString kPrintConfig = QStringLiteral("--print-config");

/// @return a type that is neither of the two there are.
ConnectionType other()
{
    volatile int number = 2; // hides from the compiler that no such type has a name
    return static_cast<ConnectionType>(number);
}

VpnServerInformation server()
{
    VpnServerInformation server;
    server.host = QStringLiteral("vpn.example.test");
    server.ca = QStringLiteral("-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----");
    server.cert = QStringLiteral("-----BEGIN CERTIFICATE-----\nCERT\n-----END CERTIFICATE-----");
    server.key = QStringLiteral("-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----");
    server.udpPort = 1194;
    server.tcpPort = 443;
    return server;
}

/// @return line @p number of a text, counted from 1.
QString line(const QString &text, int number)
{
    return text.split(QLatin1Char('\n')).value(number - 1);
}

} // namespace

/// The texts of a connection: the configuration it makes, and what it concludes from openvpn's
/// output.
class TestOvpnConnectionText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeTextForUdp()
    {
        const QString expected =
            QStringLiteral("client \n"
                           "dev tun \n"
                           "proto udp\n"
                           "remote vpn.example.test 1194\n"
                           "resolv-retry infinite\n"
                           "nobind\n"
                           "persist-key\n"
                           "persist-tun\n"
                           "remote-cert-tls server\n"
                           "comp-lzo\n"
                           "verb 1\n"
                           "tun-mtu 1500\n"
                           "tun-mtu-extra 32\n"
                           "mssfix 1450\n"
                           "ping 15\n"
                           "ping-restart 0\n"
                           "ping-timer-rem\n"
                           "reneg-sec 0\n"
                           "pull\n"
                           "fast-io\n"
                           "cipher AES-256-CBC\n"
                           "script-security 2\n"
                           "up \"'RESOURCES/update_conf_up'\"\n"
                           "down \"'RESOURCES/update_conf_down'\"\n"
                           "\n"
                           "<ca>\n"
                           "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n"
                           "</ca>\n"
                           "\n"
                           "<cert>\n"
                           "-----BEGIN CERTIFICATE-----\nCERT\n-----END CERTIFICATE-----\n"
                           "</cert>\n"
                           "\n"
                           "<key>\n"
                           "-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----\n"
                           "</key>\n")
                .replace(QStringLiteral("RESOURCES"), MacPlatform::resourcesDir());
        QCOMPARE(generated(OvpnConnection::Udp, server()), expected);
    }

    void generatingAlwaysSucceedsAndReplacesTheText()
    {
        auto type = OvpnConnection::Tcp;
        QString text = QStringLiteral("previous content");
        const OperationResult result =
            OvpnConnection().generateConfigText(type, VpnServerInformation(), text);
        QCOMPARE(result.code, 1);
        QCOMPARE(result.success, true);
        QCOMPARE(result.message, QString());
        QCOMPARE(type, OvpnConnection::Tcp);
        QVERIFY(text.startsWith(QStringLiteral("client \ndev tun \nproto tcp\nremote  0\n")));
        QVERIFY(text.endsWith(QStringLiteral("\n<ca>\n\n</ca>\n\n<cert>\n\n</cert>\n\n"
                                             "<key>\n\n</key>\n")));
    }

    void transportChoosesProtocolAndPort_data()
    {
        QTest::addColumn<ConnectionType>("type");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("port");
        const QString udp = QStringLiteral("proto udp");
        QTest::newRow("Tcp") << OvpnConnection::Tcp << 0 << QStringLiteral("TCP")
                             << QStringLiteral("proto tcp") << QStringLiteral("443");
        QTest::newRow("Udp") << OvpnConnection::Udp << 1 << QStringLiteral("UDP") << udp
                             << QStringLiteral("1194");
        QTest::newRow("neither is UDP with the TCP port")
            << other() << 2 << QStringLiteral("UDP") << udp << QStringLiteral("443");
    }

    void transportChoosesProtocolAndPort()
    {
        QFETCH(ConnectionType, type);
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, protocol);
        QFETCH(QString, port);
        QCOMPARE(int(type), number);
        QCOMPARE(OvpnConnection::generateConnectionTypeString(type), name);
        const QString text = generated(type, server());
        QCOMPARE(line(text, 3), protocol);
        QCOMPARE(line(text, 4), QStringLiteral("remote vpn.example.test ") + port);
    }

    void portIsWrittenInPlainDecimal_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("written");
        QTest::newRow("without fill characters") << 7 << QStringLiteral("7");
        QTest::newRow("without separators") << INT_MAX << QStringLiteral("2147483647");
        QTest::newRow("negative") << -1 << QStringLiteral("-1");
    }

    void portIsWrittenInPlainDecimal()
    {
        QFETCH(int, port);
        QFETCH(QString, written);
        VpnServerInformation record = server();
        record.udpPort = port;
        const QLocale former;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = generated(OvpnConnection::Udp, record);
        QLocale::setDefault(former);
        QCOMPARE(line(text, 4), QStringLiteral("remote vpn.example.test ") + written);
    }

    void folderWithBlanksIsInsertedUnchanged()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString contents =
            QDir(scratch.path()).canonicalPath() + QStringLiteral("/My  Own App.app/Contents");
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/Resources")));
        const QString program = contents + QStringLiteral("/MacOS/a program");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));

        QProcess copy;
        copy.start(program, {kPrintConfig});
        QVERIFY(copy.waitForFinished());
        const QString text = QString::fromUtf8(copy.readAllStandardOutput());
        QCOMPARE(line(text, 23),
                 QStringLiteral("up \"'%1/Resources/update_conf_up'\"").arg(contents));
        QCOMPARE(line(text, 24),
                 QStringLiteral("down \"'%1/Resources/update_conf_down'\"").arg(contents));
    }

    void otherFieldsAreNotRead()
    {
        VpnServerInformation record = server();
        record.name = QStringLiteral("a name");
        record.id = 99;
        record.info = QStringLiteral("some information");
        QCOMPARE(generated(OvpnConnection::Udp, record), generated(OvpnConnection::Udp, server()));
    }

    void protocolIsCorrected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ConnectionType>("type");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("logged");
        const auto tcp = OvpnConnection::Tcp;
        const auto udp = OvpnConnection::Udp;
        const QStringList tcpLine{QStringLiteral("TCP")};
        const QStringList udpLine{QStringLiteral("UDP")};
        const auto row = [](const char *name, const char *text, ConnectionType type,
                            const char *expected, const QStringList &logged) {
            QTest::newRow(name) << QString::fromLatin1(text) << type
                                << QString::fromLatin1(expected) << logged;
        };
        row("every udp to tcp", "proto udp\nverb 1\nproto udp\n", tcp,
            "proto tcp\nverb 1\nproto tcp\n", tcpLine);
        row("every tcp to udp", "a\nproto tcp\nproto tcp", udp, "a\nproto udp\nproto udp", udpLine);
        row("tcp is right already", "proto tcp\n", tcp, "proto tcp\n", {});
        row("udp is right already", "proto udp\n", udp, "proto udp\n", {});
        row("both, to tcp", "proto tcp\nproto udp\n", tcp, "proto tcp\nproto tcp\n", tcpLine);
        row("inside a line", "#proto tcp-client", udp, "#proto udp-client", udpLine);
        row("other blanks", "proto  udp\nproto\tudp\n", tcp, "proto  udp\nproto\tudp\n", {});
        row("capitals", "proto UDP\nPROTO udp\n", tcp, "proto UDP\nPROTO udp\n", {});
        row("no protocol", "remote a 1\n", tcp, "remote a 1\n", {});
        row("neither leaves udp", "proto udp\n", other(), "proto udp\n", {});
        row("neither leaves tcp", "proto tcp\n", other(), "proto tcp\n", {});
    }

    void protocolIsCorrected()
    {
        QFETCH(QString, text);
        QFETCH(ConnectionType, type);
        QFETCH(QString, expected);
        QFETCH(QStringList, logged);
        const LogCapture log;
        OvpnConnection::correctConnectionTypeInConfigText(text, type);
        QCOMPARE(text, expected);
        QCOMPARE(log.lines(QtDebugMsg), logged);
    }

    void outputIsJudged_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("verdict");
        const auto row = [](const char *name, const char *output, int verdict) {
            QTest::newRow(name) << QString::fromUtf8(output) << verdict;
        };
        constexpr int connected = 0;
        constexpr int failed = 1;
        constexpr int undecided = 2;

        row("nothing", "", undecided);
        row("other text", "TCP/UDP: Preserving recently used remote address\n", undecided);

        row("success alone", "Initialization Sequence Completed", connected);
        row("success within other text",
            "before\n2026-01-01 Initialization Sequence Completed, 0\nafter\n", connected);
        row("success after ERROR", "ERROR: x\nInitialization Sequence Completed\n", connected);
        row("success before ERROR", "Initialization Sequence Completed\nERROR: x\n", connected);
        row("success with a coming retry",
            "failed, will try again in 5 seconds\nInitialization Sequence Completed\n", connected);
        row("success with a failed IPv6 command",
            "ERROR: x\nipv6 command failed\nInitialization Sequence Completed\n", connected);
        row("success in lower case", "initialization sequence completed\n", undecided);
        row("success over two lines", "Initialization Sequence\nCompleted\n", undecided);
        row("success cut short", "Initialization Sequence Complete", undecided);

        row("ERROR alone", "ERROR", failed);
        row("ERROR inside a word", "AUTH_ERRORS\n", failed);
        row("error in lower case", "error\n", undecided);
        row("error with a capital", "Error: x\n", undecided);

        row("coming retry alone", "failed, will try again in", failed);
        row("coming retry within a line",
            "TCP: connect to [AF_INET]192.0.2.1:443 failed, will try again in 5 seconds\n", failed);
        row("coming retry with a capital", "Failed, will try again in 5 seconds\n", undecided);
        row("coming retry cut short", "failed, will try again\n", undecided);
        row("both failures", "ERROR: x\nfailed, will try again in 5 seconds\n", failed);

        row("failed IPv6 command alone", "ipv6 command failed\n", undecided);
        row("failed IPv6 command after ERROR", "ERROR: Linux route -6 add ipv6 command failed\n",
            undecided);
        row("failed IPv6 command before ERROR", "ipv6 command failed\nERROR: x\n", undecided);
        row("failed IPv6 command with a coming retry",
            "failed, will try again in 5 seconds\nipv6 command failed\n", undecided);
        row("failed IPv6 command with capitals", "ERROR: IPv6 command failed\n", failed);
    }

    void outputIsJudged()
    {
        QFETCH(QString, output);
        QFETCH(int, verdict);
        OvpnConnection connection;
        QCOMPARE(connection.analyseProcessOutput(output), verdict);
        // Of former texts nothing is remembered.
        QCOMPARE(connection.analyseProcessOutput(QString()), 2);
    }
};

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    if (application.arguments().value(1) == kPrintConfig) {
        std::fputs(generated(OvpnConnection::Udp, server()).toUtf8().constData(), stdout);
        return 0;
    }
    TestOvpnConnectionText test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ovpnconnection_text.moc"
