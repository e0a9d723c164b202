// The application's root catalog scope: texts of the core in the language the shell reports,
// following it when it changes. Safe to read from any thread.
#pragma once

#include "locales/catalog_scope.h"
#include "shell/environment.h"

#include <QObject>

namespace zelvi {

class AppLanguage final : public QObject {
    Q_OBJECT
public:
    AppLanguage(shell::Environment& env, QObject* parent = nullptr);
    const CatalogScope& scope() const { return scope_; }

private:
    BasicCatalogScope scope_;
};

} // namespace zelvi
