#pragma once

#include "Sources/SourceKind.h"

#include <QString>

#include <optional>

// What a camera's run could tell of why it fails, beyond its failure's own sentence: a plain word
// on the likely cause, shown under the status in the settings preview, and where another kind of
// camera suits the address better, that kind (one click switches to it). The failure texts stay
// as they are; a hint only adds to them. The texts are kept here, in one place.
struct StreamHint {
    QString text;
    std::optional<SourceKind> kind;
    bool operator==(const StreamHint&) const = default;

    // What the answer to a stream's request was.
    static StreamHint webPage();
    static StreamHint singlePictures();
    // Why a connection failed, as ffmpeg says it.
    static StreamHint refused();
    static StreamHint notFound();
    static StreamHint unauthorised();
    static StreamHint timedOut();
    static StreamHint unknownHost();
};
