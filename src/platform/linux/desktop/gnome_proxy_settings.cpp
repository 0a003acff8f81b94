/*
 * Reads and writes the desktop's proxy configuration through GSettings: a root schema holds the
 * mode, and its .http and .https children hold host and port. The settings object keeps only the
 * schema id and opens the schemas anew for each read or write, so a missing schema surfaces there
 * as a PlatformError. Writes go through a key object that holds all three open and flushes them
 * when destroyed, so a caller must let go of the key before counting on the values being stored.
 */
#include "platform/linux/desktop/gnome_proxy_settings.h"

#include "platform/platform_error.h"

#include <gio/gio.h>

#include <string>

namespace kavri::platform::desktop {
namespace {

// Every lookup goes through the schema source first: g_settings_new on a
// schema (or a key) that isn't installed aborts the whole process.
GSettingsSchema* lookup_schema(const std::string& id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr;
    if (!schema) throw PlatformError("settings schema \"" + id + "\" is not installed");
    return schema;
}

// Checks each key the caller is going to use, so a key used later must be in this list. The caller
// owns the returned reference and has to unref it.
GSettings* open_settings(const std::string& id, std::initializer_list<const char*> keys) {
    GSettingsSchema* schema = lookup_schema(id);
    for (const char* key : keys) {
        if (!g_settings_schema_has_key(schema, key)) {
            g_settings_schema_unref(schema);
            throw PlatformError("settings schema \"" + id + "\" has no key \"" + key + "\"");
        }
    }
    // A relocatable schema has no path of its own, and creating settings for one without giving a
    // path aborts as well.
    if (!g_settings_schema_get_path(schema)) {
        g_settings_schema_unref(schema);
        throw PlatformError("settings schema \"" + id + "\" has no path");
    }
    // The null arguments choose the default backend and the schema's own path. The settings object
    // keeps its own reference to the schema, so ours can go.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

// A false result means the key is locked against writing. Success only means the change was
// accepted; GSettings writes it out asynchronously.
void set_string(GSettings* s, const char* key, const std::string& value) {
    if (!g_settings_set_string(s, key, value.c_str()))
        throw PlatformError(std::string("settings key \"") + key + "\" is not writable");
}

void set_int(GSettings* s, const char* key, int value) {
    if (!g_settings_set_int(s, key, value))
        throw PlatformError(std::string("settings key \"") + key + "\" is not writable");
}

class GnomeProxyKey final : public InternetSettingsKey {
public:
    explicit GnomeProxyKey(const std::string& schema_id)
        : root_(open_settings(schema_id, {"mode"})) {
        // A constructor that throws gets no destructor call, so whatever was opened so far is
        // released here; handles not reached yet are still null and are skipped.
        try {
            http_ = open_settings(schema_id + ".http", {"host", "port"});
            https_ = open_settings(schema_id + ".https", {"host", "port"});
        } catch (...) {
            release();
            throw;
        }
    }
    ~GnomeProxyKey() override {
        // Waits for the pending writes, which could otherwise be lost if the process ended right
        // after this.
        g_settings_sync();
        release();
    }

    // Switching off changes the mode alone; host and port keep their values.
    void set_proxy_enable(bool enabled) override { set_string(root_, "mode", enabled ? "manual" : "none"); }

    void set_proxy_server(const std::string& host, int port) override {
        // Checked before the first write, so a port such as 70000 leaves both schemas untouched.
        if (port < 0 || port > 65535)
            throw PlatformError("proxy port " + std::to_string(port) + " is out of range");
        for (GSettings* s : {http_, https_}) {
            set_string(s, "host", host);
            set_int(s, "port", port);
        }
    }

private:
    void release() {
        for (GSettings** s : {&root_, &http_, &https_}) {
            if (*s) g_object_unref(*s);
            *s = nullptr;
        }
    }
    GSettings* root_ = nullptr;
    GSettings* http_ = nullptr;
    GSettings* https_ = nullptr;
};

class GnomeProxySettings final : public InternetSettings {
public:
    explicit GnomeProxySettings(std::string schema_id) : schema_id_(std::move(schema_id)) {}
    std::unique_ptr<InternetSettingsKey> open_for_write() override {
        return std::make_unique<GnomeProxyKey>(schema_id_);
    }

    ProxyValues read() override {
        GSettings* root = open_settings(schema_id_, {"mode"});
        GSettings* http = nullptr;
        try {
            http = open_settings(schema_id_ + ".http", {"host", "port"});
        } catch (...) {
            g_object_unref(root);
            throw;
        }
        ProxyValues values;
        gchar* mode = g_settings_get_string(root, "mode");
        gchar* host = g_settings_get_string(http, "host");
        const int port = g_settings_get_int(http, "port");
        values.enabled = mode && std::string(mode) == "manual";
        if (host && *host) values.server = std::string(host) + ":" + std::to_string(port);
        g_free(mode);
        g_free(host);
        g_object_unref(http);
        g_object_unref(root);
        return values;
    }

private:
    std::string schema_id_;
};

}  // namespace

std::shared_ptr<InternetSettings> open_gnome_proxy_settings(const std::string& schema_id) {
    return std::make_shared<GnomeProxySettings>(schema_id);
}

}  // namespace kavri::platform::desktop
