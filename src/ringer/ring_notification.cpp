// The desktop notification over the session bus (org.freedesktop.Notifications), by
// sd-bus. The connection is opened at the first ring and kept; one that broke is
// opened again at the next. Only kalviro-alarms links this file, so the full-screen
// calendar, which rings on its screen, never maps libsystemd.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>

#include "ringer_internal.h"

namespace {

constexpr const char* server = "org.freedesktop.Notifications";
constexpr uint64_t call_timeout_usec = 3 * 1000 * 1000;
constexpr uint8_t urgency_normal = 1;
constexpr uint8_t urgency_critical = 2;

sd_bus* bus = nullptr;

bool connected() {
    if (bus != nullptr && sd_bus_is_open(bus) > 0) return true;
    close_notification_bus();
    if (sd_bus_open_user(&bus) < 0) {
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
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner") >= 0 &&
        sd_bus_message_append(call, "s", server) >= 0 &&
        sd_bus_call(bus, call, call_timeout_usec, &error, &reply) >= 0 &&
        sd_bus_message_read(reply, "b", &owned) >= 0)
        present = owned != 0;
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return present;
}

// Whether the server reads markup in a body (it announces "body-markup"); false also
// when asking fails, as a body sent raw is still readable. Asked at every ring: the
// server may have been replaced since the last.
bool server_reads_markup() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    bool markup = false;
    if (sd_bus_message_new_method_call(bus, &call, server, "/org/freedesktop/Notifications", server,
                                       "GetCapabilities") >= 0 &&
        sd_bus_call(bus, call, call_timeout_usec, &error, &reply) >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* capability = nullptr;
        while (sd_bus_message_read(reply, "s", &capability) > 0)
            if (std::strcmp(capability, "body-markup") == 0) markup = true;
    }
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return markup;
}

int notify(const char* summary, const char* raw_body, bool critical) {
    // Each byte may become "&amp;": five times the body at most.
    char escaped[5 * 4 * (page_width + 1) + 64];
    const char* body = raw_body;
    if (server_reads_markup()) {
        escape_markup(raw_body, escaped, sizeof escaped);
        body = escaped;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_call(bus, &call, server,
                                                "/org/freedesktop/Notifications", server, "Notify");
    if (result >= 0)
        result = sd_bus_message_append(call, "susss", "kalviro", 0u, "", summary, body);
    if (result >= 0) result = sd_bus_message_append(call, "as", 0);
    if (result >= 0)
        result = sd_bus_message_append(call, "a{sv}", 1, "urgency", "y",
                                       critical ? urgency_critical : urgency_normal);
    if (result >= 0) result = sd_bus_message_append(call, "i", -1);
    if (result >= 0) result = sd_bus_call(bus, call, call_timeout_usec, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

// Signals sent to the connection (NameAcquired and the like) are of no use here; they
// are read off so that they do not pile up between rings.
void drain() {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

}  // namespace

bool send_notification(const char* summary, const char* body, bool critical) {
    // A connection that broke since the last ring shows only when it is used: then
    // it is opened once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connected()) return false;
        if (!server_present()) {
            if (sd_bus_is_open(bus) > 0) return false;
            continue;
        }
        const int result = notify(summary, body, critical);
        if (result >= 0) {
            drain();
            return true;
        }
        if (sd_bus_is_open(bus) > 0) return false;
    }
    return false;
}

void close_notification_bus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    bus = nullptr;
}
