// One application core on the Linux shell inside a lab host. Prints "listening PORT",
// "dnssd available" or "dnssd unavailable", and "peers A,B" whenever its peer list changes.
//
//   app_lab_node DATA_DIR [--radar] [--listen HOST:PORT]
//
// Without --radar it finds others only through DNS-SD; --listen replaces the usual port. The
// D-Bus it uses is $DBUS_SYSTEM_BUS_ADDRESS (also as session bus).
#include "app/zelvi_app.h"
#include "shell/linux/linux_shell.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    if (argc < 2)
        return 2;
    bool radar = false;
    std::string listen;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--radar")
            radar = true;
        else if (a == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else
            return 2;
    }
    zelvi::shell::LinuxShellOptions o;
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        o.systemBusAddress = o.sessionBusAddress = bus;
    o.dataDir = argv[1];
    o.program = "/bin/true";
    zelvi::shell::LinuxShell shell(o);

    zelvi::AppOptions options;
    options.tuneBus = [radar, listen](zelvipipe::BusConfig& cfg) {
        cfg.DisableRadar = !radar;
        cfg.Addr = listen;
    };
    zelvi::ZelviApp app(shell.shell(), options);
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    say(shell.shell().dnssd->available() ? "dnssd available" : "dnssd unavailable");
    QObject::connect(&app, &zelvi::ZelviApp::busStarted, [&](int port) { say("listening " + std::to_string(port)); });
    QObject::connect(&app, &zelvi::ZelviApp::peersChanged, [&] {
        std::string line = "peers ";
        for (size_t i = 0; i < app.peers().size(); ++i)
            line += (i ? "," : "") + app.peers()[i].Alias;
        say(line);
    });
    return QCoreApplication::exec();
}
