/*
 * Passes a routine's counter from one program to another over a local socket. Both sides work out
 * the socket's name with channelName, so they meet knowing only the library's path. serve probes
 * for a listener, takes the name if there is none, and from then on answers each connection from
 * signal handlers; ask sends its line, then reports the first of answer, error or timeout. Apart
 * from the probe nothing blocks, so both sides need a running event loop.
 */
#include "pick/RoutineLink.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <memory>
#include <optional>

namespace RoutineLink {

namespace {

constexpr qsizetype kLongestRequest = 64;

// The number may carry its line end: "show 42\n" gives 42. An empty number, trailing letters or a
// value beyond 64 bits leaves ok false and gives nullopt.
std::optional<qint64> parseRequest(const QByteArray& line) {
    const QByteArray prefix = "show ";
    if (!line.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const qint64 counter = line.mid(prefix.size()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(counter) : std::nullopt;
}

}  // namespace

QString channelName(const QString& libraryPath) {
    const QFileInfo file(libraryPath);
    // The canonical path resolves links, so two paths to one file give one name. It is empty for a
    // missing file, hence the absolute path then.
    const QString real = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString name =
        QStringLiteral("vantry-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    // The runtime folder is the user's alone; elsewhere the socket is made for the user only.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + name;
    return name;
}

bool serve(QObject* owner, const QString& libraryPath, std::function<void(qint64)> show) {
    const QString name = channelName(libraryPath);
    {
        // The probe must come before removeServer, which would otherwise take the socket away from
        // a listener still using it.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200))
            return false;  // another main window on this library answers already
    }
    QLocalServer::removeServer(name);  // left by a program that ended without closing it
    auto* server = new QLocalServer(owner);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, show] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, show] {
                if (!socket->canReadLine()) {
                    // Without a line end the rest is waited for, but only up to 64 bytes; at 65
                    // the connection is dropped.
                    if (socket->bytesAvailable() > kLongestRequest)
                        socket->abort();
                    return;
                }
                const std::optional<qint64> counter =
                    parseRequest(socket->readLine(kLongestRequest));
                socket->write(counter ? "ok\n" : "no\n");
                // The reply is sent before show runs, so the asker does not wait for it; "ok"
                // means the request was understood.
                socket->flush();
                socket->disconnectFromServer();
                if (counter)
                    show(*counter);
            });
        }
    });
    return true;
}

void ask(const QString& libraryPath, qint64 counter, int timeoutMs,
         std::function<void(bool)> answered) {
    auto* socket = new QLocalSocket;
    auto* timer = new QTimer(socket);
    auto done = std::make_shared<bool>(false);
    auto finish = [socket, done, answered](bool ok) {
        // All handlers share this flag through their copies of finish. It is set before abort, so
        // a signal that abort raises cannot report twice.
        if (*done)
            return;
        *done = true;
        socket->abort();
        // finish runs inside the socket's own signals, so deletion waits for the event loop; the
        // timer goes with its parent.
        socket->deleteLater();
        answered(ok);
    };
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [finish] { finish(false); });
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, counter] {
        socket->write("show " + QByteArray::number(counter) + '\n');
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, finish] {
        if (socket->canReadLine())
            finish(socket->readLine(kLongestRequest).trimmed() == "ok");
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [socket, finish] {
        // The answer may have come with the end of the connection.
        if (socket->canReadLine())
            finish(socket->readLine(kLongestRequest).trimmed() == "ok");
        else
            finish(false);
    });
    timer->start(timeoutMs);
    // A failed connection can raise errorOccurred inside connectToServer; starting from the event
    // loop keeps that from calling answered within ask.
    QTimer::singleShot(
        0, socket, [socket, libraryPath] { socket->connectToServer(channelName(libraryPath)); });
}

}  // namespace RoutineLink
