#!/usr/bin/python3
# A StatusNotifierItem host for the tray tests: owns org.kde.StatusNotifierWatcher on the
# session bus it is given, takes the items that register, reads their properties and
# their com.canonical.dbusmenu menu, and reports each step as one JSON line on standard
# output. A line "click LABEL" on standard input activates that menu item.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = {}  # "sender/path" -> {"sender", "path", "menu"}
loop = GLib.MainLoop()


def report(**fields):
    print(json.dumps(fields), flush=True)


def call(sender, path, interface, method, args, reply_type):
    return bus.call_sync(sender, path, interface, method, args,
                         GLib.VariantType.new(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def menu_entries(layout):
    # layout: (id, properties, children)
    item_id, props, children = layout
    out = []
    if "label" in props:
        out.append((item_id, props["label"]))
    for child in children:
        out.extend(menu_entries(child))
    return out


def read_menu(item, attempts_left):
    try:
        _, layout = call(item["sender"], item["menu"], "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    except GLib.Error as error:
        report(event="error", what="GetLayout", message=error.message)
        return False
    entries = menu_entries(layout)
    if not entries and attempts_left > 0:
        GLib.timeout_add(100, read_menu, item, attempts_left - 1)
        return False
    item["entries"] = entries
    report(event="menu", labels=[label for _, label in entries])
    return False


def take_item(sender, service):
    path = service if service.startswith("/") else "/StatusNotifierItem"
    name = sender if service.startswith("/") else service
    try:
        props = call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
    except GLib.Error as error:
        report(event="error", what="GetAll", message=error.message)
        return
    item = {"sender": name, "path": path, "menu": props.get("Menu", "")}
    items[name + path] = item
    report(event="registered", id=props.get("Id", ""), title=props.get("Title", ""),
           status=props.get("Status", ""), category=props.get("Category", ""),
           iconName=props.get("IconName", ""), iconThemePath=props.get("IconThemePath", ""),
           menu=item["menu"])
    bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                    "StatusNotifierItemRegistered", GLib.Variant("(s)", (name + path,)))
    if item["menu"]:
        read_menu(item, 50)


def on_method(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        invocation.return_value(None)
        take_item(sender, params.unpack()[0])
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items.keys()))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_name_owner_changed(connection, sender, path, interface, signal, params):
    name, old, new = params.unpack()
    if new:
        return
    for key in [k for k, item in items.items() if item["sender"] == name]:
        del items[key]
        report(event="unregistered", item=key)


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.strip().split(" ", 1)
    if len(words) == 2 and words[0] == "click":
        for item in items.values():
            for item_id, label in item.get("entries", []):
                if label == words[1]:
                    call(item["sender"], item["menu"], "com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                         None)
                    report(event="clicked", label=label)
                    return True
        report(event="error", what="click", message="no item " + words[1])
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_method, on_get_property,
                    None)
bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                     "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                     on_name_owner_changed)


def on_name_acquired(connection, name):
    report(event="watching")


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, on_name_acquired, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
