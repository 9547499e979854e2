#pragma once

#include "TempSettings.h"

#include "Platform/MemoryKeychain.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Stream/StreamServices.h"

#include <memory>

// What every test runs against: a settings file in a temporary folder, an in-memory keychain and
// the stream engine's services with the durations the test asks for, no capture device (tests
// put their stand-in in services.devices) and the user's ffmpeg, all gone with the scope.
// Whatever uses the services must go before the scope does.
struct TestScope {
    explicit TestScope(Durations durations = {})
    {
        services.durations = durations;
        services.ffmpegCandidates = FFmpeg::candidates();
    }

    TempSettings temp;
    std::shared_ptr<MemoryKeychain> backend = std::make_shared<MemoryKeychain>();
    Keychain keychain{backend};
    StreamServices services;

    Settings& settings() { return temp.settings(); }
    QString path() const { return temp.path(); }
};
