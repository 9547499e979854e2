#pragma once

#include "TempSettings.h"

#include "Platform/MemoryKeychain.h"
#include "Sources/Keychain.h"

#include <memory>

// What most tests run against: a settings file in a temporary folder and an in-memory keychain,
// both gone with the scope.
struct TestScope {
    TempSettings temp;
    std::shared_ptr<MemoryKeychain> backend = std::make_shared<MemoryKeychain>();
    Keychain keychain{backend};

    Settings& settings() { return temp.settings(); }
    QString path() const { return temp.path(); }
};
