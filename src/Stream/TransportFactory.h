#pragma once

#include "Stream/Transport.h"

#include <memory>

// Makes the transport for a camera's kind: the one place in the stream engine that knows the kinds.
class TransportFactory {
public:
    static std::unique_ptr<Transport> make(const Transport::Setup& setup);
};
