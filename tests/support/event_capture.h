#pragma once
// Reads back the analytics events a test caused: installs an in-memory
// transport in place of HTTP and decodes the batches the sender hands it.

#include "common/json.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavri::testing {

class EventCapture {
public:
    // Installs the in-memory transport; only one capture is live at a time.
    EventCapture();
    ~EventCapture();

    // Flushes the facility and returns every event received so far, in
    // recording order (each with "event" and "properties").
    std::vector<Json> events();
    std::vector<std::string> names();
    // Events with this name, in order.
    std::vector<Json> named(const std::string& name);
    bool has(const std::string& name) { return !named(name).empty(); }
    // Index of the first event with this name at or after `from`, or -1.
    int index_of(const std::string& name, int from = 0);
    void clear();

    struct Shared {
        std::mutex mutex;
        std::vector<Json> events;
    };

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kavri::testing
