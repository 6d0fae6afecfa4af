#include "files.h"
#include "observation.h"
#include "report.h"

#include <QtTest/QtTest>

#include <functional>
#include <thread>

#include <fcntl.h>

using namespace vpnctl;

namespace {

using namespace std::chrono_literals;
using Form = Report::Form;
using Print = std::function<void(Report &)>;

/// Prints while a descriptor of this process leads to another.
void printTo(int target, Form form, const Print &print, int descriptor = STDOUT_FILENO)
{
    std::fflush(nullptr);
    const int saved = ::dup(descriptor);
    ::dup2(target, descriptor);
    {
        Report report(form);
        print(report);
    }
    ::dup2(saved, descriptor);
    ::close(saved);
}

QByteArray outputOf(Form form, const Print &print, int descriptor = STDOUT_FILENO)
{
    QTemporaryFile file;
    if (!file.open())
        qFatal("there is no file to write to");
    printTo(file.handle(), form, print, descriptor);
    file.seek(0);
    return file.readAll();
}

/// @param path below the project's folder.
QString sourceOf(const QString &path)
{
    return QString::fromUtf8(lab::contentOf(TALVEX_SOURCES "/" + path));
}

} // namespace

/// What the program prints, and what it does not.
class VpnctlReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    /// Each event of the source code, with the keys that stand between its name and its text.
    void everyEventIsInTheManualPage()
    {
        const QString manual = sourceOf("docs/man/vpnctl.1.md").section("# JSON", 1);
        const QRegularExpression call("\\bprint\\(\\s*\"(\\w+)\"([^;]*)");
        const QRegularExpression key("\\{\"(\\w+)\", ");
        int keys = 0;
        for (const QString &file : QDir(TALVEX_SOURCES "/tools/vpnctl").entryList({"*.cpp"})) {
            for (auto calls = call.globalMatch(sourceOf("tools/vpnctl/" + file));
                 calls.hasNext();) {
                const auto match = calls.next();
                const QString event = match.captured(1);
                const QString entry =
                    manual.section("\n- **" + event + "**:", 1).section("\n- ", 0, 0);
                QVERIFY2(!entry.isEmpty(), qPrintable(event));
                for (auto matches = key.globalMatch(match.captured(2)); matches.hasNext(); ++keys) {
                    const QString name = matches.next().captured(1);
                    QVERIFY2(entry.contains('"' + name + '"'), qPrintable(event + ' ' + name));
                }
            }
        }
        QVERIFY2(keys > 20, "the source code is written in another way");
    }

    void answerIsExactlyThis()
    {
        const auto printed = [](Form form, const char *message, const OperationResult &result) {
            return outputOf(form, [&](Report &report) { report.answer(message, result, 1'234ms); });
        };
        QCOMPARE(printed(Form::Text, R"({"cmd":"disconnect"})", OperationResult::failed("no luck")),
                 QByteArray("Not disconnected after 1.2 s: no luck\n"));
        QCOMPARE(printed(Form::Text, "pardon?", OperationResult::succeeded()),
                 QByteArray("Answer pardon? after 1.2 s.\n"));
        QCOMPARE(printed(Form::Json, "{}", OperationResult::failed("no luck")).replace('"', '\''),
                 QByteArray("{'advice':'','code':1,'command':'','event':'answer','key':'no luck',"
                            "'message':'{}','seconds':1.2,'success':false,'text':'no luck'}\n"));
    }

    void notesAndProblemsGoToStandardError()
    {
        const Print print = [](Report &report) {
            report.note("n");
            report.problem({ExitCode::Failed, "p", "a"});
        };
        QByteArray output;
        const auto both = [&](Report &) { output = outputOf(Form::Text, print); };
        QCOMPARE(outputOf(Form::Text, both, STDERR_FILENO),
                 QByteArray("Note: n\nvpnctl: p\nWhat to do: a\n"));
        QCOMPARE(output, QByteArray());
        QCOMPARE(outputOf(Form::Json, print),
                 QByteArray("{\"event\":\"note\",\"text\":\"n\"}\n"
                            "{\"advice\":\"a\",\"event\":\"error\",\"exit\":1,\"text\":\"p\"}\n"));
    }

    void outputThatDoesNotBlockIsWaitedFor()
    {
        const QString longText(1'000'000, 'x');
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        QByteArray text;
        std::thread reader([&text, end = ends[0]] {
            char bytes[32'768];
            for (ssize_t size; (size = ::read(end, bytes, sizeof bytes)) > 0;) {
                text.append(bytes, static_cast<int>(size));
                std::this_thread::sleep_for(1ms); // so that the pipe is full at times
            }
        });
        printTo(ends[1], Form::Text, [&](Report &report) { report.print("x", {}, longText); });
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        QCOMPARE(text, longText.toUtf8() + '\n');
    }

    void secretsOfTheLogStayThere_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text :
             {"UDPv4 link remote: [AF_INET]{192.0.2.2}:1194",
              "09:30:00.125 remote {2001:db8:0:1:2:3:4:5}",
              "UDPv6 link remote: [AF_INET6]{fe80::1:1194}",
              "\"/Applications/Talvex VPN.app/Contents/MacOS/openvpn\"",
              "VERIFY OK: depth=0, CN={vpn.example.net}",
              "RESOLVE: Cannot resolve host address: {office:1194} (try again)",
              "x {-----BEGIN PRIVATE KEY-----\\nMIGH\\n-----END PRIVATE KEY-----}",
              "Options error: {MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg}"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void secretsOfTheLogStayThere()
    {
        QFETCH(QString, text);
        const QRegularExpression secret("\\{.*\\}");
        const QString log = QString(text).remove(QRegularExpression("[{}]"));
        QCOMPARE(withoutSecrets(log), QString(text).replace(secret, "<left out>"));
    }
};

QTEST_GUILESS_MAIN(VpnctlReport)
#include "tst_report.moc"
