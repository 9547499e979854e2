/*
 * Pairs a state with its failure text; the factories attach a message to Failed alone, and a
 * default-made status is idle.
 */
#pragma once

#include <QString>

#include <utility>

// What a stream controller shows the user.
struct StreamStatus {
    enum class Kind { Idle, Connecting, Live, Failed };
    Kind kind = Kind::Idle;
    QString message; // Failed only

    static StreamStatus idle() { return {}; }
    static StreamStatus connecting() { return {Kind::Connecting, {}}; }
    static StreamStatus live() { return {Kind::Live, {}}; }
    static StreamStatus failed(QString message) { return {Kind::Failed, std::move(message)}; }
    // Compares the message too, so failures with different texts differ.
    bool operator==(const StreamStatus&) const = default;
};
