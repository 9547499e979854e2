// Arbitrary bytes as the stored camera list: decoding never crashes, and whatever decodes is
// stored and read back unchanged.
#include "Sources/SourceStore.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto sources =
        SourceStore::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!sources)
        return 0;
    const auto encoded = SourceStore::encode(*sources);
    if (!encoded) {
        // Only a value JSON cannot hold may refuse to encode.
        bool unencodable = false;
        for (const CameraSource& source : *sources)
            unencodable = unencodable || !std::isfinite(source.interval);
        if (!unencodable)
            std::abort();
        return 0;
    }
    const auto again = SourceStore::decode(*encoded);
    if (!again || *again != *sources)
        std::abort();
    return 0;
}
