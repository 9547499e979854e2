#pragma once

#include "Stream/Transport.h"

#include <memory>

class SnapshotLoop;

// A camera that serves one picture per request, polled by a SnapshotLoop at the camera's
// interval; its pictures become the controller's frame.
class SnapshotTransport : public Transport {
public:
    explicit SnapshotTransport(const Setup& setup);
    ~SnapshotTransport() override;

    void start() override;
    void stop() override;

private:
    const Setup m_setup;
    std::unique_ptr<SnapshotLoop> m_loop;
};
