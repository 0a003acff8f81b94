// kavri_instance_peer show|quit: says to the client that serves this user's
// data folder what a second start would (show) or what an elevated start
// taking over says (quit), over the client's named pipe, and prints the
// client's greeting. Exit status 0 once the line was written, 1 when no
// client answered.
#include "common/paths.h"
#include "kavrivpn/shell/single_instance.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "show") != 0 && std::strcmp(argv[1], "quit") != 0)) {
        std::fprintf(stderr, "usage: kavri_instance_peer show|quit\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // The folder exactly as the client names it for its pipe (main.cpp).
    const QString folder = QString::fromStdString(kavri::user_data_dir().string());
    QLocalSocket socket;
    socket.connectToServer(kavri::shell::SingleInstance::server_name(folder));
    if (!socket.waitForConnected(30000)) {
        std::fprintf(stderr, "no client answers for %s: %s\n", folder.toUtf8().constData(),
                     socket.errorString().toUtf8().constData());
        return 1;
    }
    QByteArray greeting;
    while (!greeting.endsWith('\n') && socket.waitForReadyRead(30000)) greeting += socket.readAll();
    std::printf("greeting: %s", greeting.constData());
    socket.write(QByteArray(argv[1]) + "\n");
    if (!socket.waitForBytesWritten(30000)) return 1;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(30000);
    return 0;
}
