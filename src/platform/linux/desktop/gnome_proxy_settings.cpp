#include "platform/linux/desktop/gnome_proxy_settings.h"

#include "platform/platform_error.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kavri::platform::desktop {
namespace {

// Every lookup goes through the schema source first: g_settings_new on a
// schema (or a key) that isn't installed aborts the whole process.
GSettingsSchema* lookup_schema(const std::string& id, std::initializer_list<const char*> keys) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr;
    if (!schema) throw PlatformError("settings schema \"" + id + "\" is not installed");
    for (const char* key : keys) {
        if (!g_settings_schema_has_key(schema, key)) {
            g_settings_schema_unref(schema);
            throw PlatformError("settings schema \"" + id + "\" has no key \"" + key + "\"");
        }
    }
    if (!g_settings_schema_get_path(schema)) {
        g_settings_schema_unref(schema);
        throw PlatformError("settings schema \"" + id + "\" has no path");
    }
    return schema;
}

// The three schemas the proxy lives in, looked up together.
class Schemas {
public:
    explicit Schemas(const std::string& id) {
        try {
            root = lookup_schema(id, {"mode", "ignore-hosts"});
            http = lookup_schema(id + ".http", {"host", "port"});
            https = lookup_schema(id + ".https", {"host", "port"});
        } catch (...) {
            release();
            throw;
        }
    }
    ~Schemas() { release(); }
    Schemas(const Schemas&) = delete;
    Schemas& operator=(const Schemas&) = delete;

    GSettingsSchema* root = nullptr;
    GSettingsSchema* http = nullptr;
    GSettingsSchema* https = nullptr;

private:
    void release() {
        for (GSettingsSchema** s : {&root, &http, &https}) {
            if (*s) g_settings_schema_unref(*s);
            *s = nullptr;
        }
    }
};

// A GSettings object of one schema, released with its scope.
class Settings {
public:
    explicit Settings(GSettingsSchema* schema) : settings_(g_settings_new_full(schema, nullptr, nullptr)) {}
    ~Settings() { g_object_unref(settings_); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::string text(const char* key) const {
        gchar* value = g_settings_get_string(settings_, key);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    }
    int number(const char* key) const { return g_settings_get_int(settings_, key); }
    std::vector<std::string> texts(const char* key) const {
        gchar** values = g_settings_get_strv(settings_, key);
        std::vector<std::string> out;
        for (gchar** v = values; v && *v; ++v) out.emplace_back(*v);
        g_strfreev(values);
        return out;
    }

private:
    GSettings* settings_;
};

// Where each saved value lives.
struct Place {
    GSettingsSchema* Schemas::*schema;
    const char* key;
    ProxySetting::Kind kind;
};

const std::map<std::string, Place>& places() {
    static const std::map<std::string, Place> table{
        {"mode", {&Schemas::root, "mode", ProxySetting::Kind::Text}},
        {"ignore-hosts", {&Schemas::root, "ignore-hosts", ProxySetting::Kind::Texts}},
        {"http.host", {&Schemas::http, "host", ProxySetting::Kind::Text}},
        {"http.port", {&Schemas::http, "port", ProxySetting::Kind::Number}},
        {"https.host", {&Schemas::https, "host", ProxySetting::Kind::Text}},
        {"https.port", {&Schemas::https, "port", ProxySetting::Kind::Number}},
    };
    return table;
}

void unref_value(gpointer value) {
    if (value) g_variant_unref(static_cast<GVariant*>(value));
}

// Changes gathered by path and written to the settings backend as one tree:
// the keyfile backend replaces its file once for the whole tree, dconf
// takes it as one change. (A delayed GSettings object would apply each of
// the three schemas on its own.)
class GnomeProxyKey final : public InternetSettingsKey {
public:
    explicit GnomeProxyKey(const std::string& schema_id) : schemas_(schema_id) {}
    ~GnomeProxyKey() override {
        try {
            commit();
        } catch (...) {
        }
        for (auto& change : pending_) unref_value(change.second);
    }

    void set_proxy_enable(bool enabled) override {
        set(schemas_.root, "mode", g_variant_new_string(enabled ? "manual" : "none"));
    }

    void set_proxy_server(const std::string& host, int port) override {
        if (port < 0 || port > 65535)
            throw PlatformError("proxy port " + std::to_string(port) + " is out of range");
        for (GSettingsSchema* s : {schemas_.http, schemas_.https}) {
            set(s, "host", g_variant_new_string(host.c_str()));
            set(s, "port", g_variant_new_int32(port));
        }
    }

    void put_back(const ProxySnapshot& before) override {
        // Every value is checked before any is set: a damaged snapshot
        // changes nothing.
        std::vector<std::pair<std::string, GVariant*>> values;
        try {
            for (const ProxySetting& s : before) {
                const auto place = places().find(s.name);
                if (place == places().end()) throw PlatformError("no proxy setting \"" + s.name + "\"");
                GSettingsSchema* schema = schemas_.*(place->second.schema);
                GVariant* value = nullptr;
                if (s.kind != ProxySetting::Kind::Absent) {
                    if (s.kind != place->second.kind) throw PlatformError("proxy setting \"" + s.name + "\" has another type");
                    value = g_variant_ref_sink(variant_of(s));
                    values.emplace_back(path_of(schema, place->second.key), value);
                    check_range(schema, place->second.key, value, s.name);
                } else {
                    values.emplace_back(path_of(schema, place->second.key), nullptr);  // back to its default
                }
            }
        } catch (...) {
            for (auto& v : values) unref_value(v.second);
            throw;
        }
        for (auto& v : values) replace(std::move(v.first), v.second);
    }

    void commit() override {
        if (pending_.empty()) return;
        GTree* tree = g_tree_new_full(reinterpret_cast<GCompareDataFunc>(std::strcmp), nullptr, g_free, unref_value);
        for (auto& change : pending_) g_tree_insert(tree, g_strdup(change.first.c_str()), change.second);
        pending_.clear();
        GSettingsBackend* backend = g_settings_backend_get_default();
        const gboolean written = G_SETTINGS_BACKEND_GET_CLASS(backend)->write_tree(backend, tree, nullptr);
        g_tree_unref(tree);
        g_object_unref(backend);
        if (!written) throw PlatformError("the proxy settings are not writable");
        // dconf sends the change on; a program that ends next must not lose it.
        g_settings_sync();
    }

private:
    static std::string path_of(GSettingsSchema* schema, const char* key) {
        return std::string(g_settings_schema_get_path(schema)) + key;
    }

    static GVariant* variant_of(const ProxySetting& s) {
        switch (s.kind) {
            case ProxySetting::Kind::Text: return g_variant_new_string(s.text.c_str());
            case ProxySetting::Kind::Number:
                if (s.number < G_MININT32 || s.number > G_MAXINT32)
                    throw PlatformError("proxy setting \"" + s.name + "\" is out of range");
                return g_variant_new_int32(static_cast<gint32>(s.number));
            case ProxySetting::Kind::Texts: {
                std::vector<const gchar*> items;
                for (const std::string& t : s.texts) items.push_back(t.c_str());
                return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
            }
            case ProxySetting::Kind::Absent: break;
        }
        return nullptr;
    }

    static void check_range(GSettingsSchema* schema, const char* key, GVariant* value, const std::string& name) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
        const bool fits = g_variant_is_of_type(value, g_settings_schema_key_get_value_type(k)) &&
                          g_settings_schema_key_range_check(k, value);
        g_settings_schema_key_unref(k);
        if (!fits) throw PlatformError("proxy setting \"" + name + "\" doesn't fit its key");
    }

    void set(GSettingsSchema* schema, const char* key, GVariant* value) {
        replace(path_of(schema, key), g_variant_ref_sink(value));
    }

    void replace(std::string path, GVariant* value) {
        for (auto& change : pending_) {
            if (change.first == path) {
                unref_value(change.second);
                change.second = value;
                return;
            }
        }
        pending_.emplace_back(std::move(path), value);
    }

    Schemas schemas_;
    std::vector<std::pair<std::string, GVariant*>> pending_;
};

class GnomeProxySettings final : public InternetSettings {
public:
    explicit GnomeProxySettings(std::string schema_id) : schema_id_(std::move(schema_id)) {}

    std::unique_ptr<InternetSettingsKey> open_for_write() override {
        return std::make_unique<GnomeProxyKey>(schema_id_);
    }

    ProxyValues read() override {
        const Schemas schemas(schema_id_);
        const Settings root(schemas.root);
        const Settings http(schemas.http);
        ProxyValues values;
        values.enabled = root.text("mode") == "manual";
        const std::string host = http.text("host");
        if (!host.empty()) values.server = host + ":" + std::to_string(http.number("port"));
        return values;
    }

    ProxySnapshot snapshot() override {
        const Schemas schemas(schema_id_);
        const Settings root(schemas.root);
        const Settings http(schemas.http);
        const Settings https(schemas.https);
        const auto text = [](const char* name, std::string value) {
            ProxySetting s;
            s.name = name;
            s.kind = ProxySetting::Kind::Text;
            s.text = std::move(value);
            return s;
        };
        const auto number = [](const char* name, int value) {
            ProxySetting s;
            s.name = name;
            s.kind = ProxySetting::Kind::Number;
            s.number = value;
            return s;
        };
        ProxySetting ignore;
        ignore.name = "ignore-hosts";
        ignore.kind = ProxySetting::Kind::Texts;
        ignore.texts = root.texts("ignore-hosts");
        return {text("mode", root.text("mode")),        text("http.host", http.text("host")),
                number("http.port", http.number("port")), text("https.host", https.text("host")),
                number("https.port", https.number("port")), ignore};
    }

    void prepare() override {
        const Schemas schemas(schema_id_);
        g_object_unref(g_settings_backend_get_default());
    }

private:
    std::string schema_id_;
};

}  // namespace

std::shared_ptr<InternetSettings> open_gnome_proxy_settings(const std::string& schema_id) {
    return std::make_shared<GnomeProxySettings>(schema_id);
}

}  // namespace kavri::platform::desktop
