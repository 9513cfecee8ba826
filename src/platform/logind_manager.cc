// GDBus on a private connection: the process-wide system-bus singleton would keep the
// address of its first use, and a call made here must go to whatever bus the
// environment names at the time of the call.
#include "platform/logind_manager.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <memory>

namespace platform {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 10000;

void takeError(GError* gerror, LogindError& error) {
  error = {};
  if (!gerror)
    return;
  if (g_dbus_error_is_remote_error(gerror)) {
    g_autofree gchar* name = g_dbus_error_get_remote_error(gerror);
    error.name = name ? name : "";
    g_dbus_error_strip_remote_error(gerror);
  }
  error.message = gerror->message ? gerror->message : "";
}

struct ConnectionCloser {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionCloser>;

ConnectionPtr openSystemBus(LogindError& error) {
  g_autoptr(GError) gerror = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &gerror);
  if (!address) {
    takeError(gerror, error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (!connection) {
    takeError(gerror, error);
    return nullptr;
  }
  return ConnectionPtr(connection);
}

}  // namespace

bool logindShutdown(bool reboot, LogindError& error) {
  ConnectionPtr connection = openSystemBus(error);
  if (!connection)
    return false;
  g_autoptr(GError) gerror = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection.get(), kLogindName, kLogindPath, kManagerInterface, reboot ? "Reboot" : "PowerOff",
      g_variant_new("(b)", FALSE), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
      nullptr, &gerror);
  if (!reply) {
    takeError(gerror, error);
    return false;
  }
  error = {};
  return true;
}

int logindInhibit(const std::string& what,
                  const std::string& who,
                  const std::string& why,
                  const std::string& mode,
                  LogindError& error) {
  ConnectionPtr connection = openSystemBus(error);
  if (!connection)
    return -1;
  g_autoptr(GError) gerror = nullptr;
  GUnixFDList* fdList = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), kLogindName, kLogindPath, kManagerInterface, "Inhibit",
      g_variant_new("(ssss)", what.c_str(), who.c_str(), why.c_str(), mode.c_str()),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fdList,
      nullptr, &gerror);
  g_autoptr(GUnixFDList) fds = fdList;
  if (!reply) {
    takeError(gerror, error);
    return -1;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds)) {
    error = {"", "the reply carries no file descriptor"};
    return -1;
  }
  // The list keeps its own descriptors and closes them with it; this one is a
  // close-on-exec duplicate of ours.
  const int fd = g_unix_fd_list_get(fds, index, &gerror);
  if (fd < 0) {
    takeError(gerror, error);
    return -1;
  }
  error = {};
  return fd;
}

}  // namespace platform
