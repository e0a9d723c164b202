// Puts a text on the clipboard of $DISPLAY through Qt, with the marks a password manager adds
// when asked, and serves it until another program takes the clipboard (then it ends) or it is
// ended. Prints "owned" once the clipboard is its own.
//
//   clip_owner TEXT [--secret]
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--secret") != 0) || argc > 3)
        return 2;
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(argv[1]));
    if (argc == 3)
        data->setData("x-kde-passwordManagerHint", "secret");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data);
    QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
        if (!clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    std::printf("owned\n");
    std::fflush(stdout);
    return QGuiApplication::exec();
}
