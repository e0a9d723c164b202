/*
 * Gathers three facts about the device when an engine asks for its singleton and hands them to a
 * constructor that only stores them. The exposed application's environment supplies the first two
 * and Qt's list of input devices the third, so a mouse plugged in later changes nothing here.
 */
#include "ui/platform_info.h"

#include "ui/qml_types.h"

#include <QInputDevice>

namespace zelvi {

PlatformInfo::PlatformInfo(bool desktop, QString os, bool touchInput, QObject* parent)
    : QObject(parent)
    , desktop_(desktop)
    , os_(std::move(os))
    , touchInput_(touchInput)
{
}

PlatformInfo* PlatformInfo::create(QQmlEngine* engine, QJSEngine*)
{
    ZelviApp* app = AppForeign::of(engine);
    if (!app)
        return nullptr;
    const auto& env = *app->shell().env;
    return new PlatformInfo(env.isDesktop(), QString::fromStdString(env.osName()), touchIsPrimaryInput());
}

bool PlatformInfo::touchIsPrimaryInput()
{
    bool touchScreen = false;
    bool pointer = false;
    for (const QInputDevice* device : QInputDevice::devices()) {
        switch (device->type()) {
        case QInputDevice::DeviceType::TouchScreen:
            touchScreen = true;
            break;
        case QInputDevice::DeviceType::Mouse:
        case QInputDevice::DeviceType::TouchPad:
        case QInputDevice::DeviceType::Stylus:
        case QInputDevice::DeviceType::Airbrush:
        case QInputDevice::DeviceType::Puck:
            pointer = true;
            break;
        default:
            break;
        }
    }
    // A laptop with a touch screen and a touch pad gives true && !true, so it counts as a pointer
    // device.
    return touchScreen && !pointer;
}

} // namespace zelvi
