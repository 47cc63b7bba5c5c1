// The aria2 daemon's answers on arbitrary text: a plain answer and a status
// batch of every length up to a few entries. Nothing may crash or hang, and a
// batch read as valid holds exactly as many entries as were asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/aria2_rpc_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    const corvane::Aria2Answer answer = corvane::ReadAria2Answer(body);
    if (answer.fault) {
        corvane::IsUnknownGid(*answer.fault);
        corvane::IsUnauthorized(*answer.fault);
    }
    for (std::size_t expected = 0; expected < 4; ++expected) {
        const corvane::Aria2StatusBatch batch = corvane::ReadAria2StatusBatch(body, expected);
        if (batch.valid && !batch.fault && batch.entries.size() != expected) std::abort();
        for (const auto& entry : batch.entries) {
            if (entry.totalLength < 0 || entry.completedLength < 0 || entry.downloadSpeed < 0)
                std::abort();
        }
    }
    return 0;
}
