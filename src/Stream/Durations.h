#pragma once

#include <chrono>

// Every waiting time of the product in one place, as plain values. The application's services
// carry the product's own; tests build theirs with short values.
struct Durations {
    using Ms = std::chrono::milliseconds;

    Ms retryUnit{1000};            // one "second" of the retry schedule 2, 4, 8, 16, 30
    Ms mjpegIdleTimeout{15000};    // a streaming connection without data for this long fails
    Ms listDebounce{500};          // the viewer's reaction to camera list edits
    Ms headerRestart{600};         // the settings preview's restart after the last address edit
    Ms playlistWait{30000};        // Home Assistant: waiting for the HLS playlist
    Ms launchAction{500};          // --open / --settings after launch
    Ms homeAssistantIdle{10000};   // a Home Assistant request without data for this long fails
    Ms responseHeadTimeout{15000}; // a streaming connection's answer must have begun (its head) by then
    Ms requestTimeout{60000}; // a whole-body request (snapshot, Home Assistant) ends after this long in all;
                              // a camera's request gives up after this long without data
    Ms ffmpegKillAfter{3000}; // a stopped ffmpeg still running after this long gets SIGKILL
    Ms ffmpegIdleTimeout{15000};     // an ffmpeg camera without a new picture for this long fails
    Ms playlistPoll{1000};           // Home Assistant: pause between two asks for the HLS playlist
    Ms homeAssistantRetryUnit{5000}; // Home Assistant: the n-th new try for HLS comes n units after the last
    Ms playerStart{25000};           // an HLS or MP4 player not playing this long after its start has failed
    Ms playerSilence{15000};         // a playing player without a new picture for this long has failed
    Ms playerKillAfter{3000};        // a stopped player child still running after this long gets SIGKILL
    Ms playerPicture{5000};          // a player asked for its picture at full size answers by then
    Ms trayWait{10000};       // no tray has shown the icon this long after launch: Vistrel works from windows
    Ms importRequest{15000};  // importing cameras: one request to the server ends after this long in all
    Ms importPortCheck{2000}; // importing from go2rtc: how long its RTSP port may take to answer
    Ms staleAfter{10000};     // a live camera whose picture has not changed for this long says so
    Ms noticeShown{2000};     // where a saved picture went, shown over the picture
    Ms pinnedResizeSettle{150}; // a pinned window takes its picture's shape this long after a resize
};
