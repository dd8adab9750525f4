// A desktop's session bus for the tray tests: a dbus-daemon of the test's own
// on a socket in a scratch folder (stopped, and the folder removed, when the
// object goes), and a panel of our own on it: a StatusNotifierWatcher that
// records the items registered, and a notification server that records the
// notifications shown. The test drives the panel's connection on its own
// thread (Pump), so nothing runs behind its back.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process_util.h"

// Start forks a private dbus-daemon and waits until its socket takes a connection; address is what
// Panel::Connect is given. The destructor calls Stop, and because Stop clears root, a second call
// does not remove the folder again.
struct SessionBus {
    std::string root, address;
    pid_t pid = -1;

    ~SessionBus() { Stop(); }

    bool Start(std::string* why) {
        char tmpl[] = "/tmp/tone_bus_XXXXXX";
        // mkdtemp fills in the X's of tmpl itself and creates the folder, so each SessionBus gets
        // its own folder and socket path.
        root = mkdtemp(tmpl);
        // D-Bus address form, handed both to dbus-daemon's --address and to clients.
        address = "unix:path=" + root + "/bus";
        pid = fork();
        // Only the child gets here; if exec fails it leaves with _exit(127) so the forked copy
        // never returns into the test's code.
        if (pid == 0) {
            std::string listen = "--address=" + address;
            FILE* in = freopen("/dev/null", "r", stdin);
            FILE* out = freopen((root + "/daemon.log").c_str(), "w", stdout);
            (void)in;
            (void)out;
            // The daemon's stderr joins stdout, so its messages land in daemon.log too.
            dup2(fileno(stdout), fileno(stderr));
            // --nofork keeps the daemon in this very child, so pid is the daemon and EndChild can
            // stop it; --nopidfile keeps it from writing a pid file.
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        // The socket's file is there from its bind, before the daemon
        // listens: ready is when a connection is taken.
        if (!WaitFor([&] { return Accepts(root + "/bus"); }, 10000)) {
            *why = "dbus-daemon did not start";
            // On timeout the child is stopped and the folder removed before false is returned with
            // why set.
            Stop();
            return false;
        }
        return true;
    }

    // One throwaway connection; true only when connect succeeds. The socket is close-on-exec so it
    // cannot pass into a child forked meanwhile; snprintf cuts a path longer than sun_path.
    static bool Accepts(const std::string& path) {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = fd >= 0 && connect(fd, (sockaddr*)&addr, sizeof addr) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }

    void Stop() {
        EndChild(pid);
        if (!root.empty()) std::filesystem::remove_all(root);
        root.clear();
    }
};

// The summary and body of one Notify call, kept in the order received.
struct PanelNote {
    std::string summary, body;
};

// One entry of a dbusmenu layout.
struct PanelMenuEntry {
    int32_t id = 0;
    std::string label, type, toggleType;
    bool enabled = true, visible = true;
    int toggleState = -1;
};

// A bus connection that answers as the tray watcher and as the notification server. Its handlers
// run only when sd_bus_process dispatches them inside Pump, on the calling thread, and they fill
// items and notes. Call Connect before any other method.
struct Panel {
    sd_bus* bus = nullptr;
    std::vector<std::string> items;  // services registered with the watcher
    std::vector<PanelNote> notes;
    // Set from Connect's watcher argument.
    bool watching = true;  // owns the watcher's name

    ~Panel() {
        // Flushing sends any queued outgoing messages before the connection closes.
        if (bus) sd_bus_flush_close_unref(bus);
    }

    // self is the Panel given as userdata to sd_bus_add_object_vtable. The argument is either a
    // bus name or an object path; for a path the caller's unique sender name is recorded instead,
    // so items always holds names a test can call.
    static int Register(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service;
        int r = sd_bus_message_read(m, "s", &service);
        if (r < 0) return r;
        // A path names an object of the caller.
        static_cast<Panel*>(self)->items.push_back(service[0] == '/' ? sd_bus_message_get_sender(m) : service);
        return sd_bus_reply_method_return(m, "");
    }
    // Accepted and ignored; the host property below always reports one anyway.
    static int RegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
    // One getter serves all three properties: the host flag is always true, the version always 0,
    // and any other name gets items as an array of strings.
    static int WatcherProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                               void* self, sd_bus_error*) {
        if (!strcmp(property, "IsStatusNotifierHostRegistered")) return sd_bus_message_append(reply, "b", 1);
        if (!strcmp(property, "ProtocolVersion")) return sd_bus_message_append(reply, "i", 0);
        // r carries the first failure, so later appends are skipped and that error is returned
        // instead of closing the array.
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& s : static_cast<Panel*>(self)->items)
            if (r >= 0) r = sd_bus_message_append(reply, "s", s.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    // Only the first five arguments are read; actions, hints and timeout are left unread. replaces
    // is ignored, so every call adds a note, and the reply id is the count of notes: 1 for the
    // first, 2 for the second.
    static int Notify(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *app, *icon, *summary, *body;
        uint32_t replaces;
        int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        if (r < 0) return r;
        auto* panel = static_cast<Panel*>(self);
        panel->notes.push_back(PanelNote{summary, body});
        return sd_bus_reply_method_return(m, "u", (uint32_t)panel->notes.size());
    }
    static int Capabilities(sd_bus_message* m, void*, sd_bus_error*) {
        // The 1 is the array's length, so the only capability is "body".
        return sd_bus_reply_method_return(m, "as", 1, "body");
    }
    static int ServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "ssss", "test panel", "tonecore tests", "1", "1.2");
    }

    static const sd_bus_vtable* WatcherVtable() {
        // A function-local static, so the table outlives every bus it is registered on.
        static const sd_bus_vtable v[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, 0),
            SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", RegisterHost, 0),
            SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", WatcherProperty, 0, 0),
            SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", WatcherProperty, 0, 0),
            SD_BUS_PROPERTY("ProtocolVersion", "i", WatcherProperty, 0, 0),
            SD_BUS_VTABLE_END,
        };
        return v;
    }
    static const sd_bus_vtable* NotificationsVtable() {
        static const sd_bus_vtable v[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, 0),
            SD_BUS_METHOD("GetCapabilities", "", "as", Capabilities, 0),
            SD_BUS_METHOD("GetServerInformation", "", "ssss", ServerInformation, 0),
            SD_BUS_VTABLE_END,
        };
        return v;
    }

    // Connects; with watcher false only the notification server is there.
    bool Connect(const std::string& address, bool watcher) {
        watching = watcher;
        // Client mode makes sd_bus_start connect and say Hello to the bus. On failure bus may stay
        // allocated; the destructor frees it.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0)
            return false;
        // The object is added before its name is requested, so once the name has an owner the
        // object is already there. Flag 0 asks neither to replace an existing owner nor to queue.
        if (watcher && (sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                                                 "org.kde.StatusNotifierWatcher", WatcherVtable(), this) < 0 ||
                        sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0))
            return false;
        return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        NotificationsVtable(), this) >= 0 &&
               sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
    }

    // Answers the bus until pred holds or ms pass; whether it held.
    bool Pump(const std::function<bool()>& pred, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // sd_bus_process returns above zero while it did work, so every pending message is
            // dispatched before pred is checked.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            if (pred()) return true;
            // pred is checked once more after the deadline passes, so a condition met during the
            // last wait still counts.
            if (std::chrono::steady_clock::now() > deadline) return false;
            // sd_bus_wait takes microseconds: this waits at most 10 ms, so pred is seen at least
            // that often.
            sd_bus_wait(bus, 10000);
        }
    }

    // Asks the bus itself; if the call fails owned stays 0 and the answer is false.
    bool HasOwner(const std::string& name) {
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        return owned != 0;
    }

    // type is the one-character signature of the property; it must be one that reads into a C
    // string, such as 's' or 'o'. Any failure gives an empty string, which looks the same as an
    // empty value.
    std::string StringProperty(const std::string& service, const char* path, const char* iface, const char* name,
                               char type = 's') {
        sd_bus_message* reply = nullptr;
        std::string out;
        const char t[2] = {type, 0};
        if (sd_bus_get_property(bus, service.c_str(), path, iface, name, nullptr, &reply, t) >= 0) {
            const char* s = nullptr;
            if (sd_bus_message_read(reply, t, &s) >= 0 && s) out = s;
        }
        sd_bus_message_unref(reply);
        return out;
    }

    // Calls a method that answers nothing or one value the test ignores.
    bool Call(const std::string& service, const char* path, const char* iface, const char* method, const char* types,
              int32_t id, const char* text = nullptr) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r;
        // For "isvu" the arguments are id, text (which must then be given), a variant holding an
        // empty string, and 0. Any other types string is sent with id as its only argument, so it
        // must take exactly one int32.
        if (!strcmp(types, "isvu"))
            r = sd_bus_call_method(bus, service.c_str(), path, iface, method, &error, nullptr, "isvu", id, text, "s",
                                   "", 0u);
        else
            r = sd_bus_call_method(bus, service.c_str(), path, iface, method, &error, nullptr, types, id);
        // Only the return code is reported; the error's text is dropped.
        sd_bus_error_free(&error);
        return r >= 0;
    }

    // AboutToShow on the root and the whole layout, as a panel opens the menu.
    bool OpenMenu(const std::string& service, const std::string& path, std::vector<PanelMenuEntry>* entries) {
        entries->clear();
        // AboutToShow on id 0 (the root) comes first, as a panel does, before the layout is
        // fetched.
        if (!Call(service, path.c_str(), "com.canonical.dbusmenu", "AboutToShow", "i", 0)) return false;
        sd_bus_message* reply = nullptr;
        // Parent 0, depth -1 and an empty property list: the whole tree with every property.
        if (sd_bus_call_method(bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout", nullptr,
                               &reply, "iias", 0, -1, 0) < 0)
            return false;
        uint32_t revision;
        int32_t id;
        // The reply is a revision, then the root as (ia{sv}av); the root's id and properties are
        // passed over and only its children are walked.
        int r = sd_bus_message_read(reply, "u", &revision);
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_read(reply, "i", &id);
        if (r >= 0) r = sd_bus_message_skip(reply, "a{sv}");
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "v");
        // enter_container returns 0 at the end of the array, ending the loop with r at 0, so a
        // complete read returns true.
        while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)")) > 0) {
            PanelMenuEntry e;
            r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
            if (r >= 0) r = sd_bus_message_read(reply, "i", &e.id);
            if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{sv}");
            while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
                const char* key;
                char type;
                const char* contents;
                r = sd_bus_message_read(reply, "s", &key);
                if (r >= 0) r = sd_bus_message_peek_type(reply, &type, &contents);
                if (r >= 0) r = sd_bus_message_enter_container(reply, 'v', contents);
                // Properties are picked by the variant's contents: strings, booleans and integers
                // are read, known keys are kept and others dropped, and any other type is skipped.
                if (r >= 0 && !strcmp(contents, "s")) {
                    const char* s;
                    r = sd_bus_message_read(reply, "s", &s);
                    if (!strcmp(key, "label")) e.label = s;
                    if (!strcmp(key, "type")) e.type = s;
                    if (!strcmp(key, "toggle-type")) e.toggleType = s;
                } else if (r >= 0 && !strcmp(contents, "b")) {
                    int b;
                    r = sd_bus_message_read(reply, "b", &b);
                    if (!strcmp(key, "enabled")) e.enabled = b;
                    if (!strcmp(key, "visible")) e.visible = b;
                } else if (r >= 0 && !strcmp(contents, "i")) {
                    int32_t i;
                    r = sd_bus_message_read(reply, "i", &i);
                    if (!strcmp(key, "toggle-state")) e.toggleState = i;
                } else if (r >= 0) {
                    r = sd_bus_message_skip(reply, contents);
                }
                if (r >= 0) r = sd_bus_message_exit_container(reply);  // v
                if (r >= 0) r = sd_bus_message_exit_container(reply);  // e
            }
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // a{sv}
            // Each child's own children are skipped, so entries lists only the first level of the
            // menu.
            if (r >= 0) r = sd_bus_message_skip(reply, "av");
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // r
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // v
            // Pushed even after a failed read, so on false entries holds what was read up to the
            // failure.
            entries->push_back(e);
        }
        sd_bus_message_unref(reply);
        return r >= 0;
    }
};
