#pragma once

#include "Platform/LoginItem.h"

class Keychain;
class Settings;
class SourceStore;
struct StreamServices;

// What the settings views work on. The application passes the user's own; tests pass
// temporary ones.
struct SettingsEnvironment {
    SourceStore& store;
    const Keychain& keychain;
    Settings& settings;
    StreamServices& services;
    LoginItem loginItem;
};
