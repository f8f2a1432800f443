// Another program on the same display, for the paste test: "read" prints the clipboard's text
// as UTF-8 bytes, as an editor's paste gets it; "take TEXT" puts TEXT on the clipboard, as a
// copy in another program does.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "read") == 0) {
        const QByteArray bytes = QGuiApplication::clipboard()->text().toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "take") == 0) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(argv[2]));
        // A moment for the server to tell the previous owner.
        QTimer::singleShot(300, &app, &QCoreApplication::quit);
        return app.exec();
    }
    std::fputs("usage: vantry-test-paste read | take TEXT\n", stderr);
    return 2;
}
