#include "backend/xray_backend.h"
