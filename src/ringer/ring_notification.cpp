// The desktop notification over the session bus (org.freedesktop.Notifications), by
// sd-bus. The connection is opened at the first ring and kept; one that broke is
// opened again at the next.
//
// libsystemd is loaded at the first ring, not at start: with its own libraries it would
// cost the full-screen calendar, which rings on its screen, a third of its start.
#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ringer_internal.h"

namespace {

// The sd-bus calls this file makes, from the library once it is loaded.
struct SdBus {
    decltype(&::sd_bus_open_user) open_user;
    decltype(&::sd_bus_is_open) is_open;
    decltype(&::sd_bus_flush_close_unref) flush_close_unref;
    decltype(&::sd_bus_message_new_method_call) new_method_call;
    decltype(&::sd_bus_message_append) append;
    decltype(&::sd_bus_message_read) read;
    decltype(&::sd_bus_message_unref) unref;
    decltype(&::sd_bus_call) call;
    decltype(&::sd_bus_error_free) error_free;
    decltype(&::sd_bus_process) process;
};

SdBus api{};
bool api_loaded = false;

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Whether the user's session has a bus to reach: an address in the environment, or
// the socket where sd-bus looks without one.
bool session_bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    char socket[PATH_MAX];
    const int length = std::snprintf(socket, sizeof socket, "%s/bus", runtime);
    return length > 0 && static_cast<std::size_t>(length) < sizeof socket &&
           access(socket, F_OK) == 0;
}

// Loads libsystemd once; false when it is not there (then nothing is ever notified).
// Without a session bus it is not loaded at all: there is nobody to notify, and the
// idle ringer stays small.
bool load_api() {
    static bool tried = false;
    if (tried) return api_loaded;
    if (!session_bus_named()) return false;
    tried = true;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    api_loaded = find(library, "sd_bus_open_user", api.open_user) &&
                 find(library, "sd_bus_is_open", api.is_open) &&
                 find(library, "sd_bus_flush_close_unref", api.flush_close_unref) &&
                 find(library, "sd_bus_message_new_method_call", api.new_method_call) &&
                 find(library, "sd_bus_message_append", api.append) &&
                 find(library, "sd_bus_message_read", api.read) &&
                 find(library, "sd_bus_message_unref", api.unref) &&
                 find(library, "sd_bus_call", api.call) &&
                 find(library, "sd_bus_error_free", api.error_free) &&
                 find(library, "sd_bus_process", api.process);
    return api_loaded;
}

constexpr const char* server = "org.freedesktop.Notifications";
constexpr uint64_t call_timeout_usec = 3 * 1000 * 1000;
constexpr uint8_t urgency_normal = 1;
constexpr uint8_t urgency_critical = 2;

sd_bus* bus = nullptr;

bool connected() {
    if (!load_api()) return false;
    if (bus != nullptr && api.is_open(bus) > 0) return true;
    close_notification_bus();
    if (api.open_user(&bus) < 0) {
        bus = nullptr;
        return false;
    }
    return true;
}

// Whether a notification server owns its name on the bus; false also when asking fails.
bool server_present() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    sd_bus_message* call = nullptr;
    bool present = false;
    if (api.new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner") >= 0 &&
        api.append(call, "s", server) >= 0 &&
        api.call(bus, call, call_timeout_usec, &error, &reply) >= 0 &&
        api.read(reply, "b", &owned) >= 0)
        present = owned != 0;
    api.unref(call);
    api.unref(reply);
    api.error_free(&error);
    return present;
}

int notify(const char* summary, const char* body, bool critical) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int result =
        api.new_method_call(bus, &call, server, "/org/freedesktop/Notifications", server, "Notify");
    if (result >= 0) result = api.append(call, "susss", "kalviro", 0u, "", summary, body);
    if (result >= 0) result = api.append(call, "as", 0);
    if (result >= 0)
        result = api.append(call, "a{sv}", 1, "urgency", "y",
                            critical ? urgency_critical : urgency_normal);
    if (result >= 0) result = api.append(call, "i", -1);
    if (result >= 0) result = api.call(bus, call, call_timeout_usec, &error, &reply);
    api.unref(call);
    api.unref(reply);
    api.error_free(&error);
    return result;
}

// Signals sent to the connection (NameAcquired and the like) are of no use here; they
// are read off so that they do not pile up between rings.
void drain() {
    while (api.process(bus, nullptr) > 0) {
    }
}

}  // namespace

bool send_notification(const char* summary, const char* body, bool critical) {
    // A connection that broke since the last ring shows only when it is used: then
    // it is opened once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connected()) return false;
        if (!server_present()) {
            if (api.is_open(bus) > 0) return false;
            continue;
        }
        const int result = notify(summary, body, critical);
        if (result >= 0) {
            drain();
            return true;
        }
        if (api.is_open(bus) > 0) return false;
    }
    return false;
}

void close_notification_bus() {
    if (bus != nullptr && api_loaded) api.flush_close_unref(bus);
    bus = nullptr;
}
