#include "app/app_language.h"

namespace zelvi {

AppLanguage::AppLanguage(shell::Environment& env, QObject* parent)
    : QObject(parent)
    , scope_(env.preferredLanguage())
{
    connect(&env, &shell::Environment::preferredLanguageChanged, this,
        [this, &env] { scope_.setPreferredLanguage(env.preferredLanguage()); });
}

} // namespace zelvi
