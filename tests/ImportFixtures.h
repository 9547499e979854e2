#pragma once

// Servers to import cameras from, as the JSON configurations of tests/support/import_server.py.

// Home Assistant with two camera entities, a light, and an entity id made to reach another path.
inline const char* kHomeAssistant = R"j({"server": "homeassistant", "token": "secret-token", "states": [
    {"entity_id": "camera.front_door", "state": "idle", "attributes": {"friendly_name": "Front door", "access_token": "a"}},
    {"entity_id": "light.kitchen", "state": "on", "attributes": {"friendly_name": "Kitchen"}},
    {"entity_id": "camera.garage", "state": "streaming", "attributes": {}},
    {"entity_id": "camera.../../api/config", "state": "idle", "attributes": {"friendly_name": "Sneaky"}}
]})j";

// go2rtc with two streams; the first one's producer holds the camera's own password.
inline const char* kGo2rtc = R"j({"server": "go2rtc", "streams": {
    "front door": {"producers": [{"url": "rtsp://admin:camera-secret@10.0.0.5/stream1"}], "consumers": null},
    "garage": null
}})j";

// Frigate with two cameras and one turned off; a camera's own input holds its password.
inline const char* kFrigate = R"j({"server": "frigate", "cameras": {
    "driveway": {"enabled": true, "ffmpeg": {"inputs": [{"path": "rtsp://u:pw@10.0.0.9/live"}]}},
    "back_yard": {}, "old": {"enabled": false}}})j";

// Moonraker with a webcam of each streamer it knows, and some it cannot be shown as.
inline const char* kMoonraker = R"j({"server": "moonraker", "webcams": [
    {"name": "Nozzle", "enabled": true, "service": "mjpegstreamer-adaptive", "stream_url": "/webcam/?action=stream",
     "snapshot_url": "/webcam/?action=snapshot", "flip_horizontal": true, "flip_vertical": true, "rotation": 90},
    {"name": "Bed", "service": "uv4l-mjpeg", "stream_url": "http://10.1.2.3:8080/stream", "rotation": 45},
    {"name": "Chamber", "service": "hlsstream", "stream_url": "hls/stream.m3u8"},
    {"name": "IP rtsp", "service": "ipstream", "stream_url": "rtsp://cam.local:554/live", "rotation": 270},
    {"name": "IP http", "service": "ipstream", "stream_url": "http://cam.local/live.mp4"},
    {"name": "IP ftp", "service": "ipstream", "stream_url": "ftp://cam.local/live"},
    {"name": "WebRTC", "service": "webrtc-camerastreamer", "stream_url": "/webcam/webrtc",
     "snapshot_url": "/webcam/?action=snapshot"},
    {"name": "Bare WebRTC", "service": "webrtc-go2rtc", "stream_url": "/webrtc", "snapshot_url": ""},
    {"name": "Off", "enabled": false, "service": "mjpegstreamer", "stream_url": "/webcam/?action=stream"},
    {"name": "Script", "service": "mjpegstreamer", "stream_url": "javascript:alert(1)"},
    {"name": "No address", "service": "mjpegstreamer", "stream_url": ""},
    "not a webcam"]})j";
