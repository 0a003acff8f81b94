/*
 * Swaps in a line sink that appends each line to a vector, and puts the former sink back on
 * destruction, so nested captures must end in reverse order of creation. One mutex guards the
 * vector, since lines may arrive while a test reads. The searches run on a copy taken under that
 * lock and don't hold it while comparing.
 */
#pragma once
// Collects the diagnostic lines written while it lives.

#include "common/diagnostics.h"

#include <mutex>
#include <string>
#include <vector>

namespace kavri::testing {

class LineCapture {
public:
    LineCapture() {
        // The sink holds `this`, so the object must stay where it was built.
        previous_ = set_line_sink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LineCapture() { set_line_sink(previous_); }
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Lines containing `text`.
    std::vector<std::string> containing(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : all()) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    bool any_starts_with(const std::string& prefix) const {
        for (const auto& l : all()) {
            // Searching backwards from position 0 can match only at the start.
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LineSink previous_;
};

}  // namespace kavri::testing
