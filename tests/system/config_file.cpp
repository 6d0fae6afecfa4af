#include "client.h"
#include "daemonprocess.h"
#include "standins.h"

#include <QtTest/QtTest>

#include <functional>

using standins::serverFor;

namespace {

const QString kFolder = QStringLiteral("/tmp/keys");

const QString kSuccess = QStringLiteral("success");
const QString kAttemptFailed = QStringLiteral("warning.can_not_open_vpn_check_is_admin_granted");
const QString kTimeOut = QStringLiteral("warning.open_vpn_connection_time_out");
const QString kNoResponse = QStringLiteral("warning.open_vpn_server_does_not_respond");
const QString kCannotStart = QStringLiteral("warning.open_vpn_running_fails_check_apps");
const QString kDoesNotExist =
    QStringLiteral("warning.open_vpn_does_not_exists_try_another_protocol");
const QString kCannotCreateConfig = QStringLiteral("label.can_not_create_config_for_open_vpn");

const QByteArray kKey = "-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n-----END PRIVATE KEY-----";

VpnServerInformation serverWithKey(const QString &scenario)
{
    VpnServerInformation server = serverFor(scenario);
    server.key = QString::fromLatin1(kKey);
    return server;
}

QStringList filesLeft()
{
    return QDir(kFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

/// The configuration file, which holds the client's key, through every outcome of a connect.
class ConfigFile : public QObject
{
    Q_OBJECT

private:
    DaemonProcess m_daemon;
    Client m_client;

    void startDaemon(const QStringList &wrapper = {})
    {
        QVERIFY(QDir().mkpath(kFolder));
        m_daemon.setEnvironment(QStringLiteral("TMPDIR"), kFolder);
        m_daemon.setWrapper(wrapper);
        QVERIFY(m_daemon.start());
        QVERIFY(m_client.attachToNewEndpoint());
    }

    /// Every openvpn that was started found its file, private and with the key in it.
    static void compareStarts(int atLeast)
    {
        const auto starts = standins::openvpnStarts();
        QVERIFY2(starts.size() >= atLeast, qPrintable(QString::number(starts.size())));
        for (const auto &start : starts) {
            QTRY_COMPARE(standins::configurationModeOf(start), QByteArray("600"));
            QVERIFY(start.arguments.at(2).startsWith(kFolder));
            QVERIFY(standins::configurationOf(start).contains(kKey));
        }
    }

    void connectEnds(const QString &scenario, const QString &outcome, int starts = 1)
    {
        startDaemon();
        m_client.connectUdp(serverWithKey(scenario));
        QTRY_COMPARE_WITH_TIMEOUT(m_client.answers().size(), 1, 25'000);
        QCOMPARE(m_client.outcome(), outcome);
        QCOMPARE(filesLeft(), QStringList());
        compareStarts(starts);
    }

    /// Overtakes a waiting attempt by @p operation.
    void overtake(const std::function<void()> &operation, int answers)
    {
        startDaemon();
        m_client.connectUdp(serverWithKey(QStringLiteral("silent")));
        QTRY_COMPARE(standins::runningOpenvpns(), 1);
        QTRY_COMPARE(filesLeft().size(), 1);
        operation();
        QTRY_COMPARE_WITH_TIMEOUT(m_client.answers().size(), answers, 40'000);
        QCOMPARE(m_client.outcome(), kAttemptFailed);
        QCOMPARE(filesLeft(), QStringList());
        compareStarts(1);
    }

private Q_SLOTS:
    void goneWhenTheTunnelIsUp() { connectEnds(QStringLiteral("connects"), kSuccess); }

    void goneAfterTheThirdAttemptHasSucceeded()
    {
        connectEnds(QStringLiteral("exits-twice-then-connects"), kSuccess, 3);
    }

    void goneAfterAnError() { connectEnds(QStringLiteral("error"), kAttemptFailed); }

    void goneAfterSilence() { connectEnds(QStringLiteral("silent"), kNoResponse); }

    void goneAfterATimeOut() { connectEnds(QStringLiteral("chatty"), kTimeOut); }

    void goneAfterAttemptsThatEndAtOnce()
    {
        connectEnds(QStringLiteral("exits-at-once"), kTimeOut, 10);
    }

    void goneAfterCrashes() { connectEnds(QStringLiteral("crashes"), kTimeOut, 10); }

    void goneWhenOpenvpnIsMissing()
    {
        QVERIFY(QFile::remove(DaemonProcess::programFolder() + QStringLiteral("/openvpn")));
        connectEnds(QStringLiteral("connects"), kCannotStart, 0);
    }

    void goneWhenOpenvpnIsNoProgram()
    {
        const QString program = DaemonProcess::programFolder() + QStringLiteral("/openvpn");
        QVERIFY(QFile::remove(program));
        QVERIFY(QDir().mkdir(program));
        connectEnds(QStringLiteral("connects"), kCannotStart, 0);
    }

    void goneWhenAMissingOpenvpnShowsLate()
    {
        m_daemon.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(TALVEX_SLOWEXEC));
        m_daemon.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                                QStringLiteral("verify_asan_link_order=0"));
        startDaemon();
        m_client.connectUdp(serverWithKey(QStringLiteral("connects")));
        QTRY_COMPARE(filesLeft().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_client.answers().size(), 1, 8'000);
        QCOMPARE(m_client.outcome(), kDoesNotExist);
        QCOMPARE(filesLeft(), QStringList());
    }

    void goneWhenTheDiskIsFull()
    {
        QVERIFY(QDir().mkpath(kFolder));
        QCOMPARE(
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=4k"), QStringLiteral("tmpfs"), kFolder}),
            0);
        startDaemon();
        VpnServerInformation server = serverWithKey(QStringLiteral("connects"));
        while (server.ca.size() < 20'000)
            server.ca += QStringLiteral("-----BEGIN CERTIFICATE-----\nbXVjaA==\n"
                                        "-----END CERTIFICATE-----\n");
        m_client.connectUdp(server);
        QTRY_COMPARE(m_client.answers().size(), 1);
        QCOMPARE(m_client.outcome(), kCannotCreateConfig);
        QCOMPARE(filesLeft(), QStringList());
    }

    void noneIsMadeWhenDescriptorsAreShort()
    {
        startDaemon({QStringLiteral("prlimit"), QStringLiteral("--nofile=256")});
        // After the start the limit is lowered to what a tunnel would not leave enough of.
        QCOMPARE(QProcess::execute(QStringLiteral("prlimit"),
                                   {QStringLiteral("--pid"), QString::number(m_daemon.pid()),
                                    QStringLiteral("--nofile=%1").arg(m_daemon.descriptors() + 5)}),
                 0);
        m_client.connectUdp(serverWithKey(QStringLiteral("connects")));
        QTRY_COMPARE(m_client.answers().size(), 1);
        QCOMPARE(m_client.outcome(), kCannotStart);
        QCOMPARE(filesLeft(), QStringList());
        QCOMPARE(standins::openvpnStarts().size(), 0);
    }

    void goneWhenADisconnectOvertakesTheAttempt()
    {
        overtake([this] { m_client.disconnectTunnel(); }, 2);
    }

    void goneWhenAConnectOvertakesTheAttempt()
    {
        overtake([this] { m_client.connectTcp(serverWithKey(QStringLiteral("connects"))); }, 2);
    }

    /// The disconnect finds a process that takes its time, with the attempt waiting further out.
    void goneWhenTheOvertakenOpenvpnIgnoresSigterm()
    {
        startDaemon();
        m_client.connectUdp(serverWithKey(QStringLiteral("ignores-term-silent")));
        QTRY_COMPARE(standins::runningOpenvpns(), 1);
        QTRY_COMPARE(filesLeft().size(), 1);
        m_client.disconnectTunnel();
        QTRY_COMPARE(filesLeft(), QStringList()); // at once, not after the fifteen seconds
        QCOMPARE(m_client.answers().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_client.answers().size(), 2, 20'000);
        QCOMPARE(filesLeft(), QStringList());
    }

    void goneWhenTheHeartbeatStopsDuringTheAttempt()
    {
        startDaemon();
        m_client.heartbeat();
        QTest::qWait(22'000); // the attempt must still wait when the thirty seconds are over
        m_client.connectUdp(serverWithKey(QStringLiteral("silent")));
        QTRY_COMPARE(standins::runningOpenvpns(), 1);
        QTRY_COMPARE(filesLeft().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_client.answers().size(), 1, 12'000);
        QCOMPARE(m_client.outcome(), kAttemptFailed);
        QCOMPARE(m_daemon.count(QStringLiteral("Client was disconnected")), 1);
        QCOMPARE(filesLeft(), QStringList());
        compareStarts(1);
    }

    /// Nobody is left to remove it, but nobody else can read it.
    void staysPrivateWhenTheDaemonIsKilled()
    {
        startDaemon();
        m_client.connectUdp(serverWithKey(QStringLiteral("silent")));
        QTRY_COMPARE(standins::runningOpenvpns(), 1);
        QTRY_COMPARE(filesLeft().size(), 1);
        m_daemon.kill();
        QCOMPARE(filesLeft().size(), 1);
        const QFileInfo left(kFolder + QLatin1Char('/') + filesLeft().first());
        QCOMPARE(left.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
    }
};

QTEST_GUILESS_MAIN(ConfigFile)
#include "config_file.moc"
