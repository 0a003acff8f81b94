#include "common/diagnostics.h"

#include "common/clean_text.h"
#include "common/masking.h"

#include <cstdio>
#include <mutex>

namespace kavri {
namespace {

// Never destroyed, like the secrets' registry: a thread may still write a
// line while the process runs its exit handlers.
std::mutex& sink_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

LineSink& current_sink() {
    static auto* sink = new LineSink;
    return *sink;
}

}  // namespace

void write_line(std::string_view text) {
    // Lines quote outside text (server names, replies): nothing of it may
    // act on the terminal that shows them, and a link quoted anywhere in
    // one (an error text, a key) keeps its user id to itself.
    std::string line = printable_line(mask_links(mask_registered_secrets(std::string(text))));
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (auto& sink = current_sink()) {
        sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

LineSink set_line_sink(LineSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    LineSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

}  // namespace kavri
