// The tray in the desktop's panel: the icon published as a StatusNotifierItem
// on the session bus, its popup menu as a com.canonical.dbusmenu object, and
// dialogs as desktop notifications (org.freedesktop.Notifications).
//
// The panel opening the menu (AboutToShow, or a menu read for the first time)
// is a click on the icon: it is posted to the icon's window as its callback
// message, and the bus thread waits (a second at most) for the window to show
// its menu with TrackPopupMenu, which here only takes the items, their checks
// and their states for the panel to read. An item the user picks arrives as a
// dbusmenu "clicked" event and is posted to the window as its WM_COMMAND.
//
// One thread owns the bus connection once the icon is up; the window's thread
// hands it the menu and the notifications under a lock and wakes it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_internal.h"

namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// Separators have no command id; the panel needs one for each entry.
constexpr int32_t kSeparatorIds = 0x7F000000;

struct SniItem {
    int32_t id;
    std::string label;  // UTF-8, '_' before the access key
    bool separator;
    bool checked;
};

struct Note {
    std::string summary, body;
};

// Guards the menu entries, revision, counters, notes and the stop flag, shared by the window's
// thread and the bus thread.
std::mutex s_mutex;
// Signalled when a menu has been taken or the icon is stopping; RefreshMenu waits on it.
std::condition_variable s_menuShown;
std::thread s_thread;
sd_bus* s_bus = nullptr;  // the bus thread's while it runs
// A pipe: a byte written to [1] wakes the bus thread's poll on [0].
int s_wake[2] = {-1, -1};
// Touched only on the window's thread, by TraySni_Icon and TraySni_Note.
bool s_active = false;
bool s_stop = false;

HWND s_owner = nullptr;
UINT s_callback = 0, s_iconId = 0;
std::string s_title;

std::vector<SniItem> s_items;
// False until TraySni_Menu has run for this icon. Until then, GetLayout asks the window for its
// menu first.
bool s_menuKnown = false;
// Raised by each change of the menu, reported in GetLayout and in LayoutUpdated.
uint32_t s_revision = 0;
// Counts every TraySni_Menu call, changed or not, so a waiting RefreshMenu sees the window answer.
uint64_t s_shownCount = 0;
bool s_layoutChanged = false;
std::vector<Note> s_notes;

void Wake() {
    if (s_wake[1] >= 0) {
        // A failed write is ignored: a full pipe already holds a pending wake.
        ssize_t w = write(s_wake[1], "x", 1);
        (void)w;
    }
}

// The panel's menu label: the system's "&X" access key becomes "_X".
std::string MenuLabel(const char* cp932) {
    // Example: "&Open_file && more" becomes "_Open__file & more". A literal '_' is doubled, so the
    // panel does not take it for an access key.
    char text[256];
    Ui_DisplayText(cp932, text, sizeof text);
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '_')
            out += "__";
        else if (*p == '&' && p[1] == '&')
            out += '&', p++;
        else if (*p == '&')
            out += '_';
        else
            out += *p;
    }
    return out;
}

// Posts a click and waits for the window to show its menu; false when it
// did not within a second (the window is busy or gone).
bool RefreshMenu() {
    // Runs on the bus thread. The post goes out under the lock, and wait_for releases the lock
    // while TraySni_Menu on the window's thread takes it. Returns false on timeout or when
    // stopping.
    std::unique_lock<std::mutex> hold(s_mutex);
    uint64_t before = s_shownCount;
    PostMessageA(s_owner, s_callback, s_iconId, WM_RBUTTONDOWN);
    return s_menuShown.wait_for(hold, std::chrono::seconds(1), [&] { return s_shownCount != before || s_stop; }) &&
           !s_stop;
}

const SniItem* FindItem(const std::vector<SniItem>& items, int32_t id) {
    for (const SniItem& it : items)
        if (it.id == id) return &it;
    return nullptr;
}

// One entry's properties, those asked for (all when names is empty).
int AppendProperties(sd_bus_message* m, const SniItem* item, const std::vector<std::string>& names) {
    // The root (null item) has only children-display and a separator only its type. Ordinary
    // entries are always enabled and visible, each with a checkmark toggle.
    auto wanted = [&](const char* name) {
        if (names.empty()) return true;
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (!item) {
        if (wanted("children-display")) r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    } else if (item->separator) {
        if (wanted("type")) r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
    } else {
        if (r >= 0 && wanted("label")) r = sd_bus_message_append(m, "{sv}", "label", "s", item->label.c_str());
        if (r >= 0 && wanted("enabled")) r = sd_bus_message_append(m, "{sv}", "enabled", "b", 1);
        if (r >= 0 && wanted("visible")) r = sd_bus_message_append(m, "{sv}", "visible", "b", 1);
        if (r >= 0 && wanted("toggle-type")) r = sd_bus_message_append(m, "{sv}", "toggle-type", "s", "checkmark");
        if (r >= 0 && wanted("toggle-state"))
            r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", item->checked ? 1 : 0);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

int ReadNames(sd_bus_message* m, std::vector<std::string>* names) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* s;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0) names->push_back(s);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// --- com.canonical.dbusmenu ---

int GetLayout(sd_bus_message* call, void*, sd_bus_error*) {
    // Reads the parent id, the depth and the property names, then answers from a copy of the
    // entries taken under the lock.
    int32_t parent, depth;
    std::vector<std::string> names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r < 0 || (r = ReadNames(call, &names)) < 0) return r;
    bool known;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        known = s_menuKnown;
    }
    // The first request from the panel stands for a click. If the window does not answer in time,
    // the layout is built from whatever entries are there.
    if (!known) RefreshMenu();
    std::vector<SniItem> items;
    uint32_t revision;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        items = s_items;
        revision = s_revision;
    }
    // Parent 0 is the root. Any other id must be a current entry or the call fails with UnknownId.
    const SniItem* top = parent == 0 ? nullptr : FindItem(items, parent);
    if (parent != 0 && !top)
        return sd_bus_reply_method_errorf(call, "com.canonical.dbusmenu.UnknownId", "no item %d", parent);

    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", revision);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "i", parent);
    if (r >= 0) r = AppendProperties(reply, top, names);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
    // Only the root has children, and only when asked for a level or more.
    for (size_t i = 0; r >= 0 && parent == 0 && depth != 0 && i < items.size(); i++) {
        r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(reply, "i", items[i].id);
        if (r >= 0) r = AppendProperties(reply, &items[i], names);
        // Each entry has an empty child list: the menu is one level deep.
        if (r >= 0) r = sd_bus_message_append(reply, "av", 0);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int GetGroupProperties(sd_bus_message* call, void*, sd_bus_error*) {
    // An empty id list asks for every entry; ids not in the menu are skipped without an error.
    std::vector<int32_t> ids;
    std::vector<std::string> names;
    int r = sd_bus_message_enter_container(call, 'a', "i");
    int32_t id;
    while (r >= 0 && (r = sd_bus_message_read(call, "i", &id)) > 0) ids.push_back(id);
    if (r < 0 || (r = sd_bus_message_exit_container(call)) < 0 || (r = ReadNames(call, &names)) < 0) return r;
    std::vector<SniItem> items;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        items = s_items;
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (size_t i = 0; r >= 0 && i < items.size(); i++) {
        bool asked = ids.empty();
        for (int32_t want : ids) asked |= want == items[i].id;
        if (!asked) continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", items[i].id);
        if (r >= 0) r = AppendProperties(reply, &items[i], names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int GetProperty(sd_bus_message* call, void*, sd_bus_error*) {
    int32_t id;
    const char* name;
    // The entry is copied under the lock and the reply built outside it.
    int r = sd_bus_message_read(call, "is", &id, &name);
    if (r < 0) return r;
    SniItem item;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        const SniItem* found = FindItem(s_items, id);
        if (!found) return sd_bus_reply_method_errorf(call, "com.canonical.dbusmenu.UnknownId", "no item %d", id);
        item = *found;
    }
    if (!strcmp(name, "label") && !item.separator)
        return sd_bus_reply_method_return(call, "v", "s", item.label.c_str());
    if (!strcmp(name, "toggle-state") && !item.separator)
        return sd_bus_reply_method_return(call, "v", "i", item.checked ? 1 : 0);
    if (!strcmp(name, "type") && item.separator) return sd_bus_reply_method_return(call, "v", "s", "separator");
    if (!strcmp(name, "enabled") || !strcmp(name, "visible")) return sd_bus_reply_method_return(call, "v", "b", 1);
    return sd_bus_reply_method_errorf(call, "com.canonical.dbusmenu.UnknownProperty", "no property %s", name);
}

// A "clicked" item becomes the window's WM_COMMAND.
void Clicked(int32_t id, const char* event) {
    // Only "clicked" counts; other events, separators and ids no longer in the menu are ignored.
    if (strcmp(event, "clicked") != 0) return;
    std::lock_guard<std::mutex> hold(s_mutex);
    const SniItem* item = FindItem(s_items, id);
    if (item && !item->separator) PostMessageA(s_owner, WM_COMMAND, (WPARAM)(UINT)id, 0);
}

int Event(sd_bus_message* call, void*, sd_bus_error*) {
    int32_t id;
    const char* event;
    int r = sd_bus_message_read(call, "is", &id, &event);
    if (r < 0) return r;
    Clicked(id, event);
    return sd_bus_reply_method_return(call, "");
}

int EventGroup(sd_bus_message* call, void*, sd_bus_error*) {
    // Entries are read until enter_container returns 0 at the array's end. The reply's empty id
    // list reports no entry as unknown.
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(call, 'r', "isvu");
        if (r <= 0) break;
        int32_t id;
        const char* event;
        if ((r = sd_bus_message_read(call, "is", &id, &event)) < 0) return r;
        Clicked(id, event);
        if ((r = sd_bus_message_skip(call, "vu")) < 0 || (r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_reply_method_return(call, "ai", 0);
}

// Opening the menu is the click on the icon: the window shows its menu anew.
bool OpenedAndChanged(int32_t id) {
    // Only opening the root refreshes. The result is true when the window's answer changed the
    // revision, so the panel should read the layout again.
    if (id != 0) return false;
    uint32_t before;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        before = s_revision;
    }
    RefreshMenu();
    std::lock_guard<std::mutex> hold(s_mutex);
    return s_revision != before;
}

int AboutToShow(sd_bus_message* call, void*, sd_bus_error*) {
    int32_t id;
    int r = sd_bus_message_read(call, "i", &id);
    if (r < 0) return r;
    return sd_bus_reply_method_return(call, "b", OpenedAndChanged(id) ? 1 : 0);
}

int AboutToShowGroup(sd_bus_message* call, void*, sd_bus_error*) {
    bool root = false;
    int r = sd_bus_message_enter_container(call, 'a', "i");
    int32_t id;
    while (r >= 0 && (r = sd_bus_message_read(call, "i", &id)) > 0) root |= id == 0;
    if (r < 0) return r;
    bool changed = root && OpenedAndChanged(0);
    // The reply is two id arrays: the first holds the root when the layout needs reading again,
    // the second is always empty.
    return changed ? sd_bus_reply_method_return(call, "aiai", 1, 0, 0) : sd_bus_reply_method_return(call, "aiai", 0, 0);
}

int MenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    // Version 3 of the dbusmenu protocol; the remaining property routed here is IconThemePath, an
    // empty list.
    if (!strcmp(property, "Version")) return sd_bus_message_append(reply, "u", 3);
    if (!strcmp(property, "TextDirection")) return sd_bus_message_append(reply, "s", "ltr");
    if (!strcmp(property, "Status")) return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Version", "u", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// --- org.kde.StatusNotifierItem ---

int ItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    // Every property not matched above is Menu, the only one left in kItemVtable, pointing panels
    // at kMenuPath.
    if (!strcmp(property, "Category")) return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (!strcmp(property, "Id")) return sd_bus_message_append(reply, "s", "tonehost");
    if (!strcmp(property, "Title")) return sd_bus_message_append(reply, "s", s_title.c_str());
    if (!strcmp(property, "Status")) return sd_bus_message_append(reply, "s", "Active");
    if (!strcmp(property, "IconName")) return sd_bus_message_append(reply, "s", "audio-card");
    if (!strcmp(property, "ItemIsMenu")) return sd_bus_message_append(reply, "b", 1);
    if (!strcmp(property, "WindowId")) return sd_bus_message_append(reply, "i", 0);
    return sd_bus_message_append(reply, "o", kMenuPath);  // Menu
}

// A panel that shows no menu of its own asks the item: a click, as on the
// system's icon (the window's own menu then shows where it can).
int ItemClick(sd_bus_message* call, void*, sd_bus_error*) {
    // All three of ContextMenu, Activate and SecondaryActivate post the same left click, whatever
    // coordinates the panel sends.
    PostMessageA(s_owner, s_callback, s_iconId, WM_LBUTTONDOWN);
    return sd_bus_reply_method_return(call, "");
}

int ItemScroll(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", ItemClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", ItemClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ItemClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ItemScroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// --- the bus thread ---

void SendNote(const Note& note) {
    // Sent without waiting for a reply. Replaces-id 0 asks for a new notification, and -1 leaves
    // the timeout to the notification server.
    sd_bus_call_method_async(s_bus, nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify", nullptr, nullptr, "susssasa{sv}i",
                             s_title.c_str(), 0u, "audio-card", note.summary.c_str(), note.body.c_str(), 0, 0, -1);
}

void BusMain() {
    // Each turn takes the pending layout flag, revision and notes under the lock and acts on them
    // outside it. It then handles every queued bus message and sleeps in poll until the bus, the
    // wake pipe or 200 ms wakes it.
    for (;;) {
        bool layout = false;
        uint32_t revision = 0;
        std::vector<Note> notes;
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            if (s_stop) return;
            layout = s_layoutChanged;
            s_layoutChanged = false;
            revision = s_revision;
            // Swapping empties the shared queue, so each note is sent once.
            notes.swap(s_notes);
        }
        if (layout) sd_bus_emit_signal(s_bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, 0);
        for (const Note& n : notes) SendNote(n);
        int r;
        while ((r = sd_bus_process(s_bus, nullptr)) > 0) {
        }
        if (r < 0) return;  // the bus went away: the icon with it
        pollfd fds[2] = {{sd_bus_get_fd(s_bus), (short)sd_bus_get_events(s_bus), 0}, {s_wake[0], POLLIN, 0}};
        // Draining the wake pipe keeps stale bytes from waking poll again at once.
        if (poll(fds, 2, 200) > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            ssize_t n = read(s_wake[0], drain, sizeof drain);
            (void)n;
        }
    }
}

// Whether this session has a bus at all: without one (a console, a service)
// the terminal is where the tray belongs, and nothing needs saying.
bool SessionBusConfigured() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Either an explicit bus address, or the usual socket at $XDG_RUNTIME_DIR/bus.
    if (address && *address) return true;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void FallBack(const char* why) {
    fprintf(stderr, "%s: %s; the tray menu stays on the terminal\n", program_invocation_short_name, why);
    fflush(stderr);
}

// Connects, publishes the item and registers it with the watcher; false,
// with the one line said, when the desktop has no panel to show it.
bool Publish(const NOTIFYICONDATAA* data) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        FallBack((std::string("no session bus (") + strerror(-r) + ")").c_str());
        return false;
    }
    // Two seconds (the value is in microseconds) for the calls below, so a stalled bus cannot hold
    // up adding the icon.
    sd_bus_set_method_call_timeout(bus, 2000000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", kWatcher);
    if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    reply = nullptr;
    sd_bus_error_free(&error);
    if (r < 0 || !owned) {
        FallBack("no StatusNotifierWatcher on the session bus (no panel shows tray icons)");
        sd_bus_flush_close_unref(bus);
        return false;
    }
    char name[96];
    // Unique per process and icon, for example "org.kde.StatusNotifierItem-1234-1" for pid 1234
    // and icon 1.
    snprintf(name, sizeof name, "org.kde.StatusNotifierItem-%d-%u", (int)getpid(), data->uID);
    char title[256];
    char text[128] = "";
    GetWindowTextA(data->hWnd, text, sizeof text);
    Ui_DisplayText(text, title, sizeof title);
    s_title = title;
    // Both objects are exported before the name is taken and registered, so the watcher's first
    // queries find them.
    r = sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kItemVtable, nullptr);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, nullptr);
    if (r >= 0) r = sd_bus_request_name(bus, name, 0);
    if (r >= 0)
        r = sd_bus_call_method(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem", &error,
                               nullptr, "s", name);
    if (r < 0) {
        std::string why = std::string("the StatusNotifierWatcher refused the icon (") +
                          (error.message ? error.message : strerror(-r)) + ")";
        sd_bus_error_free(&error);
        FallBack(why.c_str());
        sd_bus_flush_close_unref(bus);
        return false;
    }
    // The connection passes to the bus thread only on success; each failure path closes it.
    s_bus = bus;
    return true;
}

}  // namespace

bool TraySni_Active() { return s_active; }

bool TraySni_Icon(DWORD message, const NOTIFYICONDATAA* data) {
    // NIM_ADD sets up the pipe, the shared state, the connection and the bus thread. False means
    // no panel will show the icon and the caller keeps another tray.
    if (message == NIM_ADD && !s_active) {
        if (!SessionBusConfigured() || pipe2(s_wake, O_CLOEXEC) != 0) return false;
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            s_owner = data->hWnd;
            s_callback = data->uCallbackMessage;
            s_iconId = data->uID;
            s_items.clear();
            s_menuKnown = false;
            s_stop = false;
        }
        if (!Publish(data)) {
            close(s_wake[0]);
            close(s_wake[1]);
            s_wake[0] = s_wake[1] = -1;
            return false;
        }
        s_active = true;
        s_thread = std::thread(BusMain);
        return true;
    }
    // Without an active icon, every other message returns false; while active, messages other than
    // NIM_DELETE change nothing here.
    if (!s_active) return false;
    if (message == NIM_DELETE) {
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            // The stop flag releases a RefreshMenu waiter and ends BusMain; the join comes before
            // the bus is closed, so the thread no longer uses it.
            s_stop = true;
        }
        s_menuShown.notify_all();
        Wake();
        s_thread.join();
        // Leaving the bus takes the item off the panel: the watcher sees
        // its name go.
        sd_bus_flush_close_unref(s_bus);
        s_bus = nullptr;
        close(s_wake[0]);
        close(s_wake[1]);
        s_wake[0] = s_wake[1] = -1;
        s_active = false;
    }
    return true;
}

UINT TraySni_Menu(const Menu* menu) {
    std::vector<SniItem> items;
    for (int i = 0; i < menu->count; i++) {
        const MenuItem& m = menu->items[i];
        // A separator gets kSeparatorIds plus its index: the fourth entry, index 3, becomes
        // 0x7F000003.
        items.push_back(SniItem{m.separator ? kSeparatorIds + i : (int32_t)m.id, m.separator ? "" : MenuLabel(m.text),
                                m.separator, m.checked});
    }
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        // The menu counts as unchanged only when known and equal entry by entry in id, label and
        // check.
        bool same = s_menuKnown && items.size() == s_items.size();
        for (size_t i = 0; same && i < items.size(); i++)
            same = items[i].id == s_items[i].id && items[i].label == s_items[i].label &&
                   items[i].checked == s_items[i].checked;
        if (!same) {
            s_items = items;
            s_revision++;
            s_layoutChanged = s_menuKnown;  // the panel read no layout before the first
        }
        s_menuKnown = true;
        // Counted even when unchanged, so RefreshMenu's waiter is released every time.
        s_shownCount++;
    }
    s_menuShown.notify_all();
    Wake();
    // The choice comes later, as a click on the panel's menu.
    return 0;
}

// Queued for the bus thread, which sends it without waiting for an answer.
static void QueueNote(const char* captionCp932, const char* const* linesCp932, int count) {
    char text[512];
    Note note;
    Ui_DisplayText(captionCp932, text, sizeof text);
    note.summary = text;
    // Lines stop at count or at the first null pointer and are joined with newlines.
    for (int i = 0; i < count && linesCp932[i]; i++) {
        Ui_DisplayText(linesCp932[i], text, sizeof text);
        if (!note.body.empty()) note.body += "\n";
        note.body += text;
    }
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        s_notes.push_back(note);
    }
    Wake();
}

void TraySni_Dialog(const DialogTemplate* dialog) { QueueNote(dialog->caption, dialog->lines, kDialogLines); }

void TraySni_Note(const char* caption, const char* text) {
    // Notes are only queued while the icon is on the bus.
    if (s_active) QueueNote(caption, &text, 1);
}
