#include "logcapture.h"
#include "macplatform.h"
#include "ovpnconnection.h"
#include "ovpntemplate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <climits>
#include <cstdio>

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

QString generated(ConnectionType type, const VpnServerInformation &record)
{
    QString text;
    OvpnConnection().generateConfigText(type, record, text);
    return text;
}

/// @return line @p number of a text, counted from 1.
QString line(const QString &text, int number)
{
    return text.split(QLatin1Char('\n')).value(number - 1);
}

} // namespace

/// The configuration that a tunnel is started with, character by character.
class ConfigText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void templateHas378Characters() { QCOMPARE(vpncore::ovpnTemplate().size(), 378); }

    void templateHas36LinesEachEndedByALineFeed()
    {
        const QString text = vpncore::ovpnTemplate();
        QCOMPARE(text.count(QLatin1Char('\n')), 36);
        QVERIFY(text.endsWith(QLatin1Char('\n')));
    }

    void templateHasNoCarriageReturn()
    {
        QVERIFY(!vpncore::ovpnTemplate().contains(QLatin1Char('\r')));
    }

    void templateIsTheAgreedText()
    {
        QCOMPARE(
            QCryptographicHash::hash(vpncore::ovpnTemplate().toUtf8(), QCryptographicHash::Sha256)
                .toHex(),
            QByteArray("509930d0c2b2773c6949375fd66d49e6"
                       "f2312c61f877506f72265de50573a8a4"));
    }

    void generatingAlwaysSucceeds()
    {
        auto type = OvpnConnection::Udp;
        QString text;
        const OperationResult result =
            OvpnConnection().generateConfigText(type, VpnServerInformation(), text);
        QCOMPARE(result.code, 1);
        QCOMPARE(result.success, true);
        QCOMPARE(result.message, QString());
    }

    void typeIsOnlyRead()
    {
        auto type = OvpnConnection::Tcp;
        QString text;
        OvpnConnection().generateConfigText(type, server(), text);
        QCOMPARE(type, OvpnConnection::Tcp);
        type = OvpnConnection::Udp;
        OvpnConnection().generateConfigText(type, server(), text);
        QCOMPARE(type, OvpnConnection::Udp);
    }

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

    void transportChoosesProtocolAndPort_data()
    {
        QTest::addColumn<ConnectionType>("type");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("remote");
        QTest::newRow("Udp") << OvpnConnection::Udp << QStringLiteral("proto udp")
                             << QStringLiteral("remote vpn.example.test 1194");
        QTest::newRow("Tcp") << OvpnConnection::Tcp << QStringLiteral("proto tcp")
                             << QStringLiteral("remote vpn.example.test 443");
        QTest::newRow("neither is UDP with the TCP port")
            << other() << QStringLiteral("proto udp")
            << QStringLiteral("remote vpn.example.test 443");
    }

    void transportChoosesProtocolAndPort()
    {
        QFETCH(ConnectionType, type);
        QFETCH(QString, protocol);
        QFETCH(QString, remote);
        const QString text = generated(type, server());
        QCOMPARE(line(text, 3), protocol);
        QCOMPARE(line(text, 4), remote);
    }

    void portIsWrittenInPlainDecimal_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0 << QStringLiteral("remote vpn.example.test 0");
        QTest::newRow("one digit, without fill characters")
            << 7 << QStringLiteral("remote vpn.example.test 7");
        QTest::newRow("five digits, without separators")
            << 65535 << QStringLiteral("remote vpn.example.test 65535");
        QTest::newRow("negative") << -1 << QStringLiteral("remote vpn.example.test -1");
        QTest::newRow("largest number")
            << INT_MAX << QStringLiteral("remote vpn.example.test 2147483647");
    }

    void portIsWrittenInPlainDecimal()
    {
        QFETCH(int, port);
        QFETCH(QString, expected);
        VpnServerInformation record = server();
        record.udpPort = port;
        QCOMPARE(line(generated(OvpnConnection::Udp, record), 4), expected);
    }

    void portDoesNotFollowTheLocale()
    {
        const QLocale former;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = generated(OvpnConnection::Udp, server());
        QLocale::setDefault(former);
        QCOMPARE(line(text, 4), QStringLiteral("remote vpn.example.test 1194"));
    }

    void emptyRecordGivesEmptyHostAndBlocks()
    {
        const QString text = generated(OvpnConnection::Tcp, VpnServerInformation());
        QCOMPARE(line(text, 4), QStringLiteral("remote  0"));
        QVERIFY(text.endsWith(QStringLiteral("\n<ca>\n\n</ca>\n\n<cert>\n\n</cert>\n\n"
                                             "<key>\n\n</key>\n")));
    }

    void scriptsLieInTheResourcesFolder()
    {
        const QString contents = QFileInfo(QCoreApplication::applicationDirPath()).dir().path();
        const QString text = generated(OvpnConnection::Udp, server());
        QCOMPARE(line(text, 23),
                 QStringLiteral("up \"'") + contents
                     + QStringLiteral("/Resources/update_conf_up'\""));
        QCOMPARE(line(text, 24),
                 QStringLiteral("down \"'") + contents
                     + QStringLiteral("/Resources/update_conf_down'\""));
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
                 QStringLiteral("up \"'") + contents
                     + QStringLiteral("/Resources/update_conf_up'\""));
        QCOMPARE(line(text, 24),
                 QStringLiteral("down \"'") + contents
                     + QStringLiteral("/Resources/update_conf_down'\""));
    }

    void textsStandUnchangedBetweenTheirTags()
    {
        const VpnServerInformation record = server();
        const QString text = generated(OvpnConnection::Udp, record);
        QVERIFY(
            text.contains(QStringLiteral("\n<ca>\n") + record.ca + QStringLiteral("\n</ca>\n")));
        QVERIFY(text.contains(QStringLiteral("\n<cert>\n") + record.cert
                              + QStringLiteral("\n</cert>\n")));
        QVERIFY(
            text.contains(QStringLiteral("\n<key>\n") + record.key + QStringLiteral("\n</key>\n")));
    }

    void textThatEndsInALineFeedLeavesAnEmptyLine()
    {
        VpnServerInformation record = server();
        record.ca += QLatin1Char('\n');
        record.cert += QLatin1Char('\n');
        record.key += QLatin1Char('\n');
        const QString text = generated(OvpnConnection::Udp, record);
        QVERIFY(text.contains(QStringLiteral("CA\n-----END CERTIFICATE-----\n\n</ca>\n")));
        QVERIFY(text.contains(QStringLiteral("CERT\n-----END CERTIFICATE-----\n\n</cert>\n")));
        QVERIFY(text.endsWith(QStringLiteral("-----END PRIVATE KEY-----\n\n</key>\n")));
    }

    void lengthIsThatOfTheTemplateAndTheValues_data()
    {
        QTest::addColumn<ConnectionType>("type");
        QTest::addColumn<int>("portDigits");
        QTest::newRow("Udp") << OvpnConnection::Udp << 4;
        QTest::newRow("Tcp") << OvpnConnection::Tcp << 3;
    }

    void lengthIsThatOfTheTemplateAndTheValues()
    {
        QFETCH(ConnectionType, type);
        QFETCH(int, portDigits);
        const VpnServerInformation record = server();
        // %1 to %6 stand once each, %7 twice: up and down.
        const int markers = 8 * 2;
        const int values = 3 + record.host.size() + record.ca.size() + record.cert.size()
            + record.key.size() + portDigits + 2 * MacPlatform::resourcesDir().size();
        QCOMPARE(generated(type, record).size(), 378 - markers + values);
    }

    void otherFieldsAreNotRead()
    {
        VpnServerInformation record = server();
        record.name = QStringLiteral("a name");
        record.id = 99;
        record.info = QStringLiteral("some information");
        QCOMPARE(generated(OvpnConnection::Udp, record), generated(OvpnConnection::Udp, server()));
    }

    void previousContentIsDropped()
    {
        auto type = OvpnConnection::Udp;
        QString text = QStringLiteral("previous content");
        OvpnConnection().generateConfigText(type, server(), text);
        QCOMPARE(text, generated(OvpnConnection::Udp, server()));
    }

    void typeHasAName_data()
    {
        QTest::addColumn<ConnectionType>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("Tcp") << OvpnConnection::Tcp << QStringLiteral("TCP");
        QTest::newRow("Udp") << OvpnConnection::Udp << QStringLiteral("UDP");
        QTest::newRow("neither") << other() << QStringLiteral("UDP");
    }

    void typeHasAName()
    {
        QFETCH(ConnectionType, type);
        QFETCH(QString, name);
        QCOMPARE(OvpnConnection::generateConnectionTypeString(type), name);
    }

    void typesHaveTheirNumbers()
    {
        QCOMPARE(int(OvpnConnection::Tcp), 0);
        QCOMPARE(int(OvpnConnection::Udp), 1);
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
        row("udp to tcp", "proto udp\n", tcp, "proto tcp\n", tcpLine);
        row("every udp to tcp", "proto udp\nverb 1\nproto udp\n", tcp,
            "proto tcp\nverb 1\nproto tcp\n", tcpLine);
        row("tcp to udp", "proto tcp\n", udp, "proto udp\n", udpLine);
        row("every tcp to udp", "a\nproto tcp\nproto tcp", udp, "a\nproto udp\nproto udp", udpLine);
        row("tcp is right already", "proto tcp\n", tcp, "proto tcp\n", {});
        row("udp is right already", "proto udp\n", udp, "proto udp\n", {});
        row("both, to tcp", "proto tcp\nproto udp\n", tcp, "proto tcp\nproto tcp\n", tcpLine);
        row("both, to udp", "proto tcp\nproto udp\n", udp, "proto udp\nproto udp\n", udpLine);
        row("a longer word", "proto udp4\n", tcp, "proto tcp4\n", tcpLine);
        row("inside a line", "#proto tcp-client", udp, "#proto udp-client", udpLine);
        row("two blanks", "proto  udp\n", tcp, "proto  udp\n", {});
        row("a tabulator", "proto\tudp\n", tcp, "proto\tudp\n", {});
        row("upper-case udp", "proto UDP\nPROTO udp\n", tcp, "proto UDP\nPROTO udp\n", {});
        row("upper-case tcp", "proto TCP\nProto tcp\n", udp, "proto TCP\nProto tcp\n", {});
        row("no protocol", "remote a 1\n", tcp, "remote a 1\n", {});
        row("empty text", "", udp, "", {});
        row("neither leaves udp", "proto udp\n", other(), "proto udp\n", {});
        row("neither leaves tcp", "proto tcp\n", other(), "proto tcp\n", {});
    }

    void protocolIsCorrected()
    {
        QFETCH(QString, text);
        QFETCH(ConnectionType, type);
        QFETCH(QString, expected);
        QFETCH(QStringList, logged);
        LogCapture log;
        OvpnConnection::correctConnectionTypeInConfigText(text, type);
        QCOMPARE(text, expected);
        QCOMPARE(log.lines(), logged);
        QCOMPARE(log.lines(QtDebugMsg), logged);
    }
};

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    if (application.arguments().value(1) == kPrintConfig) {
        std::fputs(generated(OvpnConnection::Udp, server()).toUtf8().constData(), stdout);
        return 0;
    }
    ConfigText test;
    return QTest::qExec(&test, argc, argv);
}

#include "configtext.moc"
