#include "framerecording.h"

#include "ipcurls.h"
#include "rep_ipcinterface_replica.h"
#include "rep_serviceinterface_replica.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtRemoteObjects/QRemoteObjectPendingCallWatcher>

#include <memory>

namespace {

constexpr int kLimitMs = 10'000;

constexpr int kLengthBytes = 4;
constexpr int kPing = 10;

/// Keeps what is written to it.
class RecordingSocket : public QLocalSocket
{
public:
    /// @return the frames so far, with their lengths.
    QVector<QByteArray> frames() const
    {
        QVector<QByteArray> frames;
        int position = 0;
        while (m_written.size() - position > kLengthBytes) {
            const auto size = qFromBigEndian<qint32>(m_written.constData() + position);
            frames.append(m_written.mid(position, kLengthBytes + size));
            position += kLengthBytes + size;
        }
        return frames;
    }

    bool connectTo(const QString &name)
    {
        connectToServer(name);
        return waitForConnected(kLimitMs);
    }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 written = QLocalSocket::writeData(data, size);
        m_written += QByteArray(data, static_cast<int>(written));
        return written;
    }

private:
    QByteArray m_written;
};

int typeOf(const QByteArray &frame)
{
    return qFromBigEndian<quint16>(frame.constData() + kLengthBytes);
}

bool waitForPing(const RecordingSocket &socket)
{
    QEventLoop loop;
    QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::bytesWritten, &loop, [&] {
        if (typeOf(socket.frames().constLast()) == kPing)
            loop.quit();
    });
    loop.exec();
    return typeOf(socket.frames().constLast()) == kPing;
}

/// @param names of the frames, in the order in which they are sent.
QVector<framerecording::Frame> named(const RecordingSocket &socket, const QByteArrayList &names)
{
    const QVector<QByteArray> frames = socket.frames();
    QVector<framerecording::Frame> result;
    for (int i = 0; i < frames.size(); ++i)
        result.append(
            {names.value(i, "type " + QByteArray::number(typeOf(frames.at(i)))), frames.at(i)});
    return result;
}

int createEndpoint(IpcInterfaceReplica &replica)
{
    const QRemoteObjectPendingReply<int> reply = replica.createPrivilegedProcess();
    QRemoteObjectPendingCallWatcher watcher(reply);
    QEventLoop loop;
    QObject::connect(&watcher, &QRemoteObjectPendingCallWatcher::finished, &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return reply.isFinished() ? reply.returnValue() : -1;
}

} // namespace

namespace framerecording {

VpnServerInformation recordedServer()
{
    VpnServerInformation server;
    server.name = QStringLiteral("Example");
    server.id = 7;
    server.info = QStringLiteral("an example");
    server.host = QStringLiteral("vpn.example.net");
    server.ca = QStringLiteral("-----BEGIN CERTIFICATE-----\nY2E=\n-----END CERTIFICATE-----\n");
    server.key = QStringLiteral("-----BEGIN PRIVATE KEY-----\na2V5\n-----END PRIVATE KEY-----\n");
    server.cert =
        QStringLiteral("-----BEGIN CERTIFICATE-----\nY2VydA==\n-----END CERTIFICATE-----\n");
    server.udpPort = 1194;
    server.tcpPort = 443;
    return server;
}

Recording record()
{
    RecordingSocket mainSocket;
    RecordingSocket endpointSocket;
    QRemoteObjectNode mainNode;
    QRemoteObjectNode endpointNode;

    if (!mainSocket.connectTo(shared::getIpcServiceUrl()))
        return {};
    mainNode.addClientSideConnection(&mainSocket);
    std::unique_ptr<IpcInterfaceReplica> main(mainNode.acquire<IpcInterfaceReplica>());
    if (!main->waitForSource(kLimitMs))
        return {};
    const int endpoint = createEndpoint(*main);

    if (!endpointSocket.connectTo(shared::getIpcProcessUrl(endpoint)))
        return {};
    endpointNode.addClientSideConnection(&endpointSocket);
    std::unique_ptr<ServiceInterfaceReplica> service(
        endpointNode.acquire<ServiceInterfaceReplica>());
    if (!service->waitForSource(kLimitMs))
        return {};
    service->server_slot(true);
    service->vpn_command(QStringLiteral("{\"type\":\"openvpn\",\"cmd\":\"disconnect\"}"), {});
    service->vpn_command(QStringLiteral("{\"type\":\"connect\",\"cmd\":\"ovpnUdp\"}"),
                         recordedServer());
    // A client that watches over its connection pings it when nothing else comes.
    endpointNode.setHeartbeatInterval(200);
    if (!waitForPing(endpointSocket))
        return {};

    main.reset();
    service.reset();
    return {named(mainSocket, {"add-object", "create-endpoint", "remove-object"}),
            named(endpointSocket,
                  {"add-object", "heartbeat", "disconnect", "connect", "ping", "remove-object"})};
}

} // namespace framerecording
