#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A fuzz input read as a byte stream and the sizes to cut it into: one byte choosing how many
// sizes follow (1-8), the sizes (1-128 bytes, or with the top bit set 1-8129 in steps of 64),
// then the stream. Absent when the input is too short to hold a stream.
struct ChunkedInput {
    std::vector<qsizetype> sizes;
    const char* stream = nullptr;
    qsizetype length = 0;

    static std::optional<ChunkedInput> read(const uint8_t* data, size_t size)
    {
        if (size < 2)
            return std::nullopt;
        ChunkedInput input;
        const size_t sizeCount = std::min<size_t>(data[0] % 8 + 1, size - 1);
        for (size_t i = 0; i < sizeCount; ++i) {
            const uint8_t b = data[1 + i];
            input.sizes.push_back(b & 0x80 ? qsizetype(b & 0x7F) * 64 + 1 : qsizetype(b) + 1);
        }
        input.stream = reinterpret_cast<const char*>(data + 1 + sizeCount);
        input.length = qsizetype(size - 1 - sizeCount);
        return input;
    }
};
