#pragma once

#include "HomeAssistant/HomeAssistant.h"
#include "Stream/Durations.h"

#include <QNetworkAccessManager>

// What the stream engine and the views around it share for a whole run: the waiting times and
// the one network session. main (and the probe) makes one and hands it in by reference; tests
// make their own with short durations. Main thread only.
struct StreamServices {
    Durations durations;
    // No disk cache is ever set on it; the request policy keeps cookies out of every request.
    QNetworkAccessManager network{nullptr};

    // Home Assistant requests through the network session, with the current time limits.
    HomeAssistant::Connection homeAssistant()
    {
        return {network, durations.homeAssistantIdle, durations.requestTimeout};
    }
};
