#pragma once

#include "Decode/DecoderPool.h"
#include "HomeAssistant/HomeAssistant.h"
#include "Sources/CameraDevices.h"
#include "Stream/Durations.h"
#include "Stream/WorkerRegistry.h"

#include <QNetworkAccessManager>
#include <QStringList>

// What the stream engine and the views around it share for a whole run: the waiting times, the
// attached cameras, where ffmpeg may be, the one network session, the decoders and the registry
// of background workers. main (and the probe) makes one with the platform's own parts and hands it in by
// reference; tests make their own with short durations and stand-ins. Whatever uses it goes
// first: at its end it waits (briefly) for the workers still winding down. Main thread only.
#if defined(VISTREL_SANITIZED)
inline constexpr int kPlayerResidentMiB = 4096;
#else
inline constexpr int kPlayerResidentMiB = 512;
#endif

struct StreamServices {
    Durations durations;
    CaptureDeviceSystem devices;
    // Where the user's ffmpeg may be, in order; looked at again at every start.
    QStringList ffmpegCandidates;
    // The certificates ffmpeg trusts for https (a PEM file); empty: the system's store.
    QString ffmpegCaFile;
    // How much memory one ffmpeg child may allocate (its data size): a hostile stream ends in a
    // failure, not in the machine swapping.
    qint64 ffmpegDataBytes = qint64(1) << 30;
    // No disk cache is ever set on it; the request policy keeps cookies out of every request.
    QNetworkAccessManager network{nullptr};
    WorkerRegistry workers;
    // The decoders every stream of the run borrows from (shared: a decode may outlive the run).
    std::shared_ptr<DecoderPool> decoders = std::make_shared<DecoderPool>();
    // The vistrel executable that HLS and MP4 cameras run in its player mode: the running one
    // (/proc/self/exe, never a newer one installed meanwhile) in the application and the probe,
    // the built one in tests.
    QString playerProgram;
    // How much resident memory one player child may hold: a hostile stream ends in a failure,
    // not in the machine swapping. (A sanitizer's build holds far more for its own bookkeeping.)
    qint64 playerResidentBytes = qint64(kPlayerResidentMiB) << 20;

    // Home Assistant requests through the network session, with the current time limits.
    HomeAssistant::Connection homeAssistant()
    {
        return {network, durations.homeAssistantIdle, durations.requestTimeout};
    }
};
