#!/usr/bin/python3
"""A stand-in desktop notification server for the ringer's tests: owns
org.freedesktop.Notifications on the session bus and appends each Notify call to a
file as one JSON line (app, summary, body, urgency). Touches READY_FILE once it owns
the name. GetCapabilities answers "body" and each CAPABILITY given (body-markup, say).

Usage: notification_server.py RECORD_FILE READY_FILE [CAPABILITY...]
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record, capabilities):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.capabilities = capabilities
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        call = {"app": str(app), "summary": str(summary), "body": str(body),
                "urgency": int(hints["urgency"]) if "urgency" in hints else None}
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(call, ensure_ascii=False) + "\n")
        self.last_id += 1
        return self.last_id

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"] + self.capabilities

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "kalviro tests", "1", "1.2")


def main():
    record, ready = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    server = Server(bus, record, sys.argv[3:])
    open(ready, "w").close()
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
