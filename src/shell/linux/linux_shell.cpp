/*
 * Builds the desktop shell's parts in one constructor and hands them out as a struct of plain
 * pointers. The bus connections come first, since the environment, the notifications and the file
 * pickers are built on them. The shell owns every part, so what shell() returns is usable only
 * while this object lives.
 */
#include "shell/linux/linux_shell.h"

#include <QCoreApplication>
#include <QUuid>

namespace zelvi::shell {

namespace {

QDBusConnection connectBus(const QString& address, QDBusConnection::BusType fallback)
{
    if (address.isEmpty())
        return fallback == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    // A private connection name per shell, so that two shells in one process keep their own.
    return QDBusConnection::connectToBus(address, "zelvi-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

} // namespace

LinuxShell::LinuxShell(LinuxShellOptions options)
    : systemBus_(connectBus(options.systemBusAddress, QDBusConnection::SystemBus))
    , sessionBus_(connectBus(options.sessionBusAddress, QDBusConnection::SessionBus))
{
    env_ = std::make_unique<LinuxEnvironment>(systemBus_, sessionBus_, options.dataDir);
    // Takes the folder from the environment, not from options.dataDir, which may be empty; env_
    // must therefore exist first.
    storage_ = std::make_unique<JsonFileStorage>(env_->dataDir());
    clipboard_ = std::make_unique<QtClipboard>();
    notifications_ = std::make_unique<FdoNotifications>(sessionBus_, QStringLiteral("Zelvi"));
    files_ = std::make_unique<LinuxFiles>(sessionBus_);
    std::string program = options.program;
    // Qt knows the executable's path only once an application object exists; without one, program
    // stays as given.
    if (program.empty() && QCoreApplication::instance())
        program = QCoreApplication::applicationFilePath().toStdString();
    loginItem_ = std::make_unique<AutostartLoginItem>(AutostartLoginItem::defaultAutostartDir(), program);
    dnssd_ = std::make_unique<AvahiDnssd>();
}

LinuxShell::~LinuxShell() = default;

Shell LinuxShell::shell()
{
    return Shell { env_.get(), storage_.get(), &timers_, clipboard_.get(), notifications_.get(), files_.get(),
        loginItem_.get(), dnssd_.get(), &device_ };
}

} // namespace zelvi::shell
