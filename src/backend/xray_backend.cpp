// Placeholder engine so the window links; replaced by the real engine.
#include "backend/xray_backend.h"

namespace kavri {
struct XrayBackend::Impl {};
EngineFacilities EngineFacilities::system_defaults() { return {}; }
XrayBackend::XrayBackend(EngineFacilities) {}
XrayBackend::~XrayBackend() = default;
void XrayBackend::set_log_callback(LogCallback callback) { log_callback_ = std::move(callback); }
}  // namespace kavri
